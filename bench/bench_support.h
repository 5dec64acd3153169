// Helpers shared by the shipping benchmarks: sample statistics, process CPU and memory from /proc,
// waiting on the event loop, and a watcher that time-stamps the simulator's --log lines as they appear.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
    std::size_t n = 0;
    double median = 0, p95 = 0, min = 0, max = 0;
};

inline Stats Summarise(std::vector<double> v) {
    Stats s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        const double pos = q * static_cast<double>(v.size() - 1);
        const auto lo = static_cast<std::size_t>(pos);
        const std::size_t hi = std::min(lo + 1, v.size() - 1);
        return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
    };
    s.median = at(0.5);
    s.p95 = at(0.95);
    s.min = v.front();
    s.max = v.back();
    return s;
}

inline std::string Format(const Stats& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "median %8.2f ms  p95 %8.2f ms  (min %.2f, max %.2f, n=%zu)", s.median,
                  s.p95, s.min, s.max, s.n);
    return buf;
}

// Runs the event loop for ms milliseconds.
inline void Spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() or the deadline; true when done() became true.
inline bool SpinUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Resident set size of a process in KiB (VmRSS of /proc/PID/status); "self" for this one.
inline long RssKiB(const std::string& pid = "self") {
    std::ifstream in("/proc/" + pid + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// User plus system CPU time of a process in seconds (fields 14 and 15 of /proc/PID/stat).
inline double CpuSeconds(const std::string& pid = "self") {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Follows a file that another process appends lines to and notes when each line appeared. The
// simulator flushes its --log after every line, so the stamp is the moment it received a request
// ("RX ...") or wrote a reply to the line ("TX ..."), within the wake-up time of this thread.
class LogWatcher {
  public:
    struct Line {
        Clock::time_point at;
        std::string text;
    };

    explicit LogWatcher(const std::string& path) : m_path(path) {
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_thread = std::thread([this] { Run(); });
    }
    ~LogWatcher() {
        m_stop = true;
        m_thread.join();
        if (m_inotify >= 0) close(m_inotify);
    }

    std::vector<Line> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::size_t Count(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<std::size_t>(std::count_if(
            m_lines.begin(), m_lines.end(), [&](const Line& l) { return l.text.rfind(prefix, 0) == 0; }));
    }
    // The first line with this prefix stamped at or after t.
    bool FirstAfter(Clock::time_point t, const std::string& prefix, Line& out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Line& l : m_lines)
            if (l.at >= t && l.text.rfind(prefix, 0) == 0) {
                out = l;
                return true;
            }
        return false;
    }

  private:
    void Run() {
        int watch = -1;
        std::FILE* file = nullptr;
        std::string partial;
        while (!m_stop) {
            if (watch < 0) watch = inotify_add_watch(m_inotify, m_path.c_str(), IN_MODIFY);
            if (!file && watch >= 0) file = std::fopen(m_path.c_str(), "r");
            pollfd p{m_inotify, POLLIN, 0};
            poll(&p, 1, watch < 0 ? 5 : 50);
            const Clock::time_point now = Clock::now();
            char events[4096];
            while (read(m_inotify, events, sizeof events) > 0) {
            }
            if (!file) continue;
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) partial.append(buf, n);
            std::clearerr(file);
            std::size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back({now, partial.substr(0, nl)});
                partial.erase(0, nl + 1);
            }
        }
        if (file) std::fclose(file);
    }

    std::string m_path;
    int m_inotify = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Time the serial line needs for n bytes at 8N1 (10 bits a character), in milliseconds.
inline double LineMs(int bytes, int baud) {
    return bytes * 10.0 * 1000.0 / baud;
}

// mbpoll's transaction times from an strace -ttt -T log: from the write of the 8-byte request on the
// port's descriptor to the end of the read that completed a reply of replyBytes.
inline std::vector<double> MbpollTransactions(const QString& straceLog, const QString& port, int replyBytes) {
    QFile f(straceLog);
    std::vector<double> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    const std::regex call(R"(^(?:\d+\s+)?(\d+\.\d+) (\w+)\((\d+|AT_FDCWD)?(.*) = (-?\d+).*<(\d+\.\d+)>)");
    std::string fd;
    double start = -1;
    int got = 0;
    while (!f.atEnd()) {
        const std::string line = f.readLine().toStdString();
        std::smatch m;
        if (!std::regex_search(line, m, call)) continue;
        const double t = std::stod(m[1]);
        const std::string name = m[2];
        const double dur = std::stod(m[6]);
        if (name == "openat" && line.find(port.toStdString()) != std::string::npos) fd = m[5];
        if (fd.empty() || m[3] != fd) continue;
        if (name == "write" && m[5] == "8") {
            start = t;
            got = 0;
        } else if (name == "read" && start >= 0) {
            got += std::stoi(m[5]);
            if (got >= replyBytes) {
                out.push_back((t + dur - start) * 1000.0);
                start = -1;
            }
        }
    }
    return out;
}

// Stops the program strace runs (its child) with SIGINT, so that it ends as on Ctrl-C; strace then
// ends with it.
inline void StopTracedProgram(QProcess& strace) {
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(strace.processId()));
    if (children.open(QIODevice::ReadOnly)) {
        for (const QByteArray& pid : children.readAll().split(' '))
            if (pid.trimmed().toInt() > 0) ::kill(pid.trimmed().toInt(), SIGINT);
    }
    if (!strace.waitForFinished(5000)) {
        strace.kill();
        strace.waitForFinished(2000);
    }
}

}  // namespace bench
