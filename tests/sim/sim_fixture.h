// A simulator on COM1 of a fresh port directory, with a client already on its line.
#pragma once

#include <gtest/gtest.h>

#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include "line_client.h"
#include "sim_process.h"

namespace sim_test {

class SimLine : public ::testing::Test {
  protected:
    // Starts the simulator without noise and with a log; the client opens the line at baud/stopBits.
    void Launch(const QStringList& args = {}, int baud = 9600, int stopBits = 1) {
        ASSERT_TRUE(sim.Start(Link(), QStringList{"--noise", "0", "--log", LogPath()} + args))
            << sim.Output().toStdString();
        ASSERT_TRUE(client.Open(Link(), baud, stopBits));
    }
    QString Link() const { return dir.Link(1); }
    QString LogPath() const { return tmp.filePath("sim.log"); }

    // The reply to a read of count registers from first, as the dumped bank says it must be.
    static Bytes ReadReply(std::uint8_t address, int first, int count, const QMap<int, int>& bank) {
        Bytes reply{address, 0x03, static_cast<std::uint8_t>(2 * count)};
        for (int r = first; r < first + count; ++r) {
            reply.push_back(static_cast<std::uint8_t>(bank.value(r, -1) >> 8));
            reply.push_back(static_cast<std::uint8_t>(bank.value(r, -1) & 0xFF));
        }
        return ktr::CloseFrame(reply);
    }

    PortDir dir;
    QTemporaryDir tmp;
    SimProcess sim;
    LineClient client;
};

// Long enough for a reply on a loaded machine: one normally comes within 40 ms.
constexpr int kSilenceMs = 600;

}  // namespace sim_test
