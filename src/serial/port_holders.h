// Who else holds a serial device: another process that has it open (with or without a lock), and
// lock files left by processes that are gone.
#pragma once

#include <QString>

namespace ktr {

// True when another process keeps the device open past a moment. Programs that take no lock at all
// (libmodbus, pyserial, a shell's redirection) hold a device just the same, and root passes
// TIOCEXCL. The maker of a pty (the holder of its master side) does not count. Every descriptor of
// every process is looked at, wherever a program keeps its line; a process with more than 1024 of them
// is read again only once it has run since the last look (remembered between runs in a file of the
// user's own), so idle processes with many files cost a look nothing after the first. Linux only;
// false elsewhere and for anything that is not a character device.
bool HeldByAnotherProcess(const QString& device);

// From Begin to End, HeldByAnotherProcess starts from one shared look at the other processes, for
// opening many ports in a row: however many of them are held, the listing waits for a holder to
// prove itself once. Begin gives false (and End must not follow) when a share is already under way,
// so nested listings keep the outer one's look.
bool BeginSharedHolderLook();
void EndSharedHolderLook();

// Starts a look at the other processes on a thread of its own, for the next listing (Begin to End) to
// start from: a holder that this look and the listing's own both show, far enough apart, has proved
// itself, and the listing does not wait for it. For a program's start, well before its first listing,
// so that ports held by other programs cost it no wait.
void LookForHoldersAhead();

// What this process's busy checks have done so far, for diagnostics and tests: how many times a check
// slept for a holder to prove itself, and how many second looks at holders it took.
struct HolderLookCounts {
    int waits = 0;
    int provingLooks = 0;
};
HolderLookCounts HolderLooksSoFar();

// The lock file, where QSerialPort looks for one, that names the device and a process that no
// longer runs; empty when there is none or its process still runs.
QString StaleLockFileOf(const QString& device);

// A second name for the device in a private folder (empty on failure): QSerialPort names its lock
// after the path it opens, so a stale lock that may not be removed (root's, in the sticky lock
// folder) no longer stands in the way. The exclusive flag and flock still keep the device to one
// opener.
QString PrivateAliasOf(const QString& device);

}  // namespace ktr
