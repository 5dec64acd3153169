// cComm's receive path on a real pseudo-terminal: the fuzzer is the device at the master end and
// writes bursts separated by gaps on a stepped clock, calling Poll as the poll timer would.
// A model of the idle-gap framing says, poll by poll, what DataLen, RecvIdle, OnComm and GetData
// must be: the buffer never above its bound, the newest bytes kept in order, one OnComm per
// burst followed by more than 100 ms of silence.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "serial/comm.h"
#include "serial/tick_source.h"

namespace {

constexpr int kPort = 1;
constexpr std::size_t kMaxBurst = 4000;  // below the pty's 4096-byte input queue

std::uint32_t g_now = 0;
int g_master = -1;
int g_slave = -1;  // our own handle on the slave, to see how many bytes wait for the tool
int g_onComm = 0;
cComm* g_comm = nullptr;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_comm_receive: %s\n", what);
    abort();
}

int Pending() {
    int n = 0;
    if (::ioctl(g_slave, FIONREAD, &n) != 0) Fail("FIONREAD");
    return n;
}

void WaitPending(int count) {
    for (int spin = 0; Pending() != count; ++spin) {
        if (spin > 200000) Fail("bytes written to the master never reached the slave");
        if (spin > 100) ::usleep(10);
    }
}

// The pty frees its buffer space a little after the slave side has taken the bytes, so a write
// may come up short for a moment.
void WriteAll(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    for (int spin = 0; done < bytes.size(); ++spin) {
        const ssize_t n = ::write(g_master, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (spin > 100000)
            Fail("the master takes no bytes");
        else
            ::usleep(10);
    }
}

void Setup() {
    static int argc = 1;
    static char name[] = "fuzz_comm_receive";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    g_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (g_master < 0 || ::grantpt(g_master) != 0 || ::unlockpt(g_master) != 0) Fail("no pty");
    const char* slave = ::ptsname(g_master);
    g_slave = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (g_slave < 0 || !dir.isValid()) Fail("no slave");
    QFile::link(QString::fromLocal8Bit(slave), dir.path() + QStringLiteral("/COM1"));
    qputenv("KTR5160_PORT_DIR", QFile::encodeName(dir.path()));
    ktr::SetTickSource([] { return g_now; });
    g_comm = new cComm;
    QObject::connect(g_comm, &cComm::OnComm, [] { ++g_onComm; });
    if (g_comm->OpenComm(kPort, 9600, 0, 0) != 0) Fail("OpenComm");
}

struct Model {
    std::deque<std::uint8_t> buffer;
    bool idle = true;
    std::uint32_t last = 0;
    int onComm = 0;

    void Poll(const std::uint8_t* bytes, std::size_t count) {
        if (count > 0) {
            buffer.insert(buffer.end(), bytes, bytes + count);
            while (buffer.size() > cComm::kRecvBufferSize) buffer.pop_front();
            idle = false;
            last = g_now;
        }
        if (!idle && static_cast<std::uint32_t>(g_now - last) > cComm::kIdleTimeoutMs) {
            idle = true;
            ++onComm;
        }
    }
};

void Compare(const Model& m) {
    if (g_comm->DataLen() < 0 || g_comm->DataLen() > cComm::kRecvBufferSize) Fail("DataLen out of bounds");
    if (static_cast<std::size_t>(g_comm->DataLen()) != m.buffer.size()) Fail("DataLen differs");
    if (g_comm->RecvIdle() != m.idle) Fail("RecvIdle differs");
    if (g_onComm != m.onComm) Fail("OnComm count differs");
    if (!g_comm->PortOpen() || g_comm->DeviceGone()) Fail("port lost");
}

void TakeAndCompare(Model& m) {
    const ktr::Bytes got = g_comm->GetData();
    if (m.buffer.empty()) {
        if (got.size() != 1) Fail("GetData with nothing received is not one byte");
    } else if (got.size() != m.buffer.size() || !std::equal(got.begin(), got.end(), m.buffer.begin())) {
        Fail("GetData is not the newest bytes in order");
    }
    if (g_comm->DataLen() != 0) Fail("GetData left bytes");
    m.buffer.clear();
}

// Bytes of a burst: from the input while it lasts, then a fixed pseudo-random run.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    std::uint32_t lcg = 12345;
    bool More() const { return pos < size; }
    std::uint8_t Byte() {
        if (pos < size) return data[pos++];
        lcg = lcg * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(lcg >> 16);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Start each input idle and empty, whatever the previous one left.
    g_now += 1000;
    g_comm->Poll();
    g_comm->GetData();
    g_onComm = 0;
    if (Pending() != 0) Fail("stale bytes on the line");

    Input in{data, size};
    Model model;
    // Where the clock starts: anywhere, the wrap included.
    g_now = 0;
    for (int i = 0; i < 4; ++i) g_now = g_now << 8 | in.Byte();

    std::vector<std::uint8_t> burst;
    for (int record = 0; record < 64 && in.More(); ++record) {
        // Gap before the burst: mostly poll-sized steps, sometimes long silences.
        const std::uint8_t gap = in.Byte();
        g_now += gap < 200 ? gap : gap < 250 ? (gap - 200u) * 50u : (gap - 249u) * 0x3FFFFFFFu;
        g_comm->Poll();  // a tick with nothing new
        model.Poll(nullptr, 0);
        Compare(model);

        // op: bit 0 takes the data afterwards, bit 1 makes the burst noise from a seed (so that a
        // short input can overrun the buffer), bits 2..7 pick the length.
        const std::uint8_t op = in.Byte();
        const std::size_t sel = op >> 2;  // 0..63
        const std::size_t length = sel < 40 ? sel : (sel - 39) * 166;
        burst.resize(std::min(length, kMaxBurst));
        if (op & 2) {
            std::uint32_t noise = in.Byte() * 2654435761u + 1;
            for (auto& b : burst) {
                noise = noise * 1103515245u + 12345u;
                b = static_cast<std::uint8_t>(noise >> 16);
            }
        } else {
            for (auto& b : burst) b = in.Byte();
        }
        if (!burst.empty()) {
            WriteAll(burst);
            WaitPending(static_cast<int>(burst.size()));
            // One poll takes everything the port holds.
            g_comm->Poll();
            model.Poll(burst.data(), burst.size());
            Compare(model);
            if (Pending() != 0) Fail("bytes left unread");
        }
        if (op & 1) TakeAndCompare(model);
    }
    // Silence to the end: the last burst gets its OnComm, and the bytes are all there.
    g_now += cComm::kIdleTimeoutMs + 1;
    g_comm->Poll();
    model.Poll(nullptr, 0);
    Compare(model);
    TakeAndCompare(model);
    return 0;
}
