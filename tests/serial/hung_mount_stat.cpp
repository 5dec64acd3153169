// A stand-in for a network or FUSE mount that does not answer, for the whole test_serial binary:
// a stat() that follows a /proc/PID/fd/N link to its file takes a second, as it does when some
// process holds a file on such a mount. The serial layer must never need one.
#include "hung_mount_stat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

namespace {

std::atomic<int> g_slowStats{0};

bool ThroughProcFd(const char* path) {
    if (!path || std::strncmp(path, "/proc/", 6) != 0) return false;
    return std::strstr(path, "/fd/") != nullptr;
}

void Hang() {
    ++g_slowStats;
    timespec second{1, 0};
    ::nanosleep(&second, nullptr);
}

}  // namespace

int HungMountStatCount() {
    return g_slowStats.load();
}

// The C library's stat family, as seen from this binary: the real system call, slow where a hung
// mount would make it slow. lstat does not follow the link, so it stays quick.
extern "C" int stat(const char* path, struct stat* buf) noexcept {
    if (ThroughProcFd(path)) Hang();
    return static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, buf, 0));
}

extern "C" int fstatat(int dirfd, const char* path, struct stat* buf, int flags) noexcept {
    if (!(flags & AT_SYMLINK_NOFOLLOW) && ThroughProcFd(path)) Hang();
    return static_cast<int>(::syscall(SYS_newfstatat, dirfd, path, buf, flags));
}
