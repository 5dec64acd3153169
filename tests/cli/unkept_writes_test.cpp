// A unit that echoes every write but keeps its registers (the simulator's ignore-writes): every write
// target is a verification failure, exit status 7, with what the unit holds, whether the request goes
// to station 0 or to the unit's own address (and then a new address is read back where it was asked).
#include <QJsonArray>

#include "cli_fixture.h"

namespace cli_test {
namespace {

TEST_F(CliTest, EveryWriteTheUnitDoesNotKeepExitsSeven) {
    StartSim(1, {"--ignore-writes"});
    struct Case {
        const char* write;
        QJsonValue held;  // what the first value reads back as
    };
    const Case cases[] = {
        {"write offset CH3 1.5", 0},   {"write offsets 1 2 3 4 5 6 7 8", 0},
        {"write b CH2 3000", 3950},    {"write bs 3000 3000 3000 3000 3000 3000 3000 3000", 3950},
        {"write address 7", 1},        {"write baud 19200", 9600},
        {"write parity even", "none"}, {"write stop 2", 1},
    };
    for (const char* station : {"0", "1"}) {
        for (const Case& c : cases) {
            const QString args = QStringLiteral("-p COM1 -t 300 -a %1 --json %2").arg(station, c.write);
            SCOPED_TRACE(args.toStdString());
            const CliRun r = RunCli(Args(args));
            EXPECT_EQ(r.exitCode, 7) << r.err.toStdString();
            EXPECT_EQ(r.Json().value("error").toObject().value("kind"), QJsonValue("verification failure"))
                << r.out.toStdString();
            EXPECT_EQ(r.Json().value("verified"), QJsonValue(false));
            EXPECT_EQ(r.Json().value("values").toArray().at(0).toObject().value("value"), c.held)
                << r.out.toStdString();
        }
    }
}

}  // namespace
}  // namespace cli_test
