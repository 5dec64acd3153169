// COMn to device: the port directory when KTR5160_PORT_DIR is set, the fixed Linux map otherwise.
#include "serial/port_map.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "pty_pair.h"
#include "serial/tick_source.h"
#include "sim_process.h"

using ktr::PortDescription;
using ktr::PortDevicePath;

namespace {

TEST(PortMap, PortDirectoryEntriesOnly) {
    PortDir dir;
    serial_test::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(pty.LinkAs(dir.Link(3)));
    dir.AddDeadLink(7);
    EXPECT_EQ(PortDevicePath(3), dir.Link(3));
    EXPECT_EQ(PortDevicePath(7), dir.Link(7)) << "a dangling entry is a port that fails to open";
    // COM1 and COM16 have devices in the fixed map, yet come back empty here: a missing entry does
    // not fall back to that map.
    for (int n : {1, 2, 4, 5, 16, 100, 0, -1}) EXPECT_TRUE(PortDevicePath(n).isEmpty()) << n;

    EXPECT_EQ(PortDescription(3), QStringLiteral("虚拟串口 ") + pty.SlavePath());
    EXPECT_EQ(PortDescription(4), QString());
    // The dangling entry has a path but no description.
    EXPECT_EQ(PortDescription(7), QString());
}

// Runs each test with the variable unset, whatever the caller's environment holds, and puts a
// previous value back afterwards.
class FixedMap : public ::testing::Test {
  protected:
    void SetUp() override {
        // Kept apart from the value because qgetenv returns an empty array both for an unset
        // variable and for an empty one.
        m_had = qEnvironmentVariableIsSet("KTR5160_PORT_DIR");
        m_saved = qgetenv("KTR5160_PORT_DIR");
        qunsetenv("KTR5160_PORT_DIR");
    }
    void TearDown() override {
        if (m_had) qputenv("KTR5160_PORT_DIR", m_saved);
    }

  private:
    bool m_had = false;
    QByteArray m_saved;
};

// The cases take both ends of each range: COM1 to 4 are ttyS0 to 3, COM5 to 12 ttyUSB0 to 7, COM13
// to 16 ttyACM0 to 3. So COM12 is ttyUSB7, 12 - 5.
TEST_F(FixedMap, CommonDevicesInsideComOneToSixteen) {
    const struct {
        int port;
        const char* device;
    } cases[] = {
        {1, "/dev/ttyS0"},
        {4, "/dev/ttyS3"},
        {5, "/dev/ttyUSB0"},
        {12, "/dev/ttyUSB7"},
        {13, "/dev/ttyACM0"},
        {16, "/dev/ttyACM3"},
        {0, ""},
        {-5, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PortDevicePath(c.port), QString::fromLatin1(c.device)) << c.port;
}

TEST_F(FixedMap, ListedDevicesFromSeventeenAreDistinctAndOutsideTheFixedRange) {
    QSet<QString> fixed;
    for (int n = 1; n <= 16; ++n) fixed.insert(PortDevicePath(n));
    QSet<QString> seen;
    // How many ports lie here depends on the machine; with none, the loop ends at 17 after
    // checking that 18 is empty too.
    for (int n = 17; n <= 200; ++n) {
        const QString path = PortDevicePath(n);
        if (path.isEmpty()) {
            EXPECT_TRUE(PortDevicePath(n + 1).isEmpty()) << "no gaps after COM" << n;
            break;
        }
        EXPECT_FALSE(fixed.contains(path)) << path.toStdString();
        EXPECT_FALSE(seen.contains(path)) << path.toStdString();
        seen.insert(path);
    }
}

// Only a value that names a directory switches to the port directory; any other value leaves the
// fixed map, as the user guide says.
TEST_F(FixedMap, PortDirOnlyWhenItNamesADirectory) {
    QTemporaryDir dir;
    // This entry makes the two maps give different answers for COM1, so the result shows which one
    // was used.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("COM1"))));
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const struct {
        const char* what;
        QString value;
        bool directory;
    } cases[] = {
        {"empty", QString(), false},
        {"a file", plain.fileName(), false},
        {"nothing there", dir.filePath(QStringLiteral("missing")), false},
        {"a directory", dir.path(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty case leaves the variable set to an empty value, which is not the same as
        // unset.
        qputenv("KTR5160_PORT_DIR", QFile::encodeName(c.value));
        EXPECT_EQ(PortDevicePath(1),
                  c.directory ? dir.filePath(QStringLiteral("COM1")) : QStringLiteral("/dev/ttyS0"));
    }
    // TearDown restores only a value that existed before, so the test removes its own.
    qunsetenv("KTR5160_PORT_DIR");
}

TEST(TickSource, MonotonicAndReplaceable) {
    const std::uint32_t a = ktr::GetTickCount();
    QThread::msleep(30);
    // Unsigned subtraction gives the right elapsed time even if the counter wraps between the two
    // readings.
    const std::uint32_t elapsed = ktr::GetTickCount() - a;
    EXPECT_GE(elapsed, 25u);
    EXPECT_LT(elapsed, 5000u);

    // Two steps before the 32-bit wrap, so the third reading is 0.
    std::uint32_t fake = 0xFFFFFFFEu;
    ktr::SetTickSource([&] { return fake++; });
    EXPECT_EQ(ktr::GetTickCount(), 0xFFFFFFFEu);
    EXPECT_EQ(ktr::GetTickCount(), 0xFFFFFFFFu);
    EXPECT_EQ(ktr::GetTickCount(), 0u);
    // The lambda refers to the local counter, so it must be replaced before the test returns.
    ktr::SetTickSource({});
    EXPECT_LT(ktr::GetTickCount() - a, 5000u) << "the monotonic clock is back";
}

}  // namespace
