// SIGINT, SIGTERM and SIGHUP: the command line ends within a moment, also while it waits for a silent
// device, releases the port's lock file, says what an interrupted command left done, and exits with
// its documented status. The exchange's waits are not interruptible, so a watcher thread does the
// ending: a command that can stop between exchanges (watch) is given a moment to do so first.
#pragma once

#include <QIODevice>

namespace cli {

// Installs the handlers and starts the watcher; an interrupted command exits with `status`.
void InstallInterrupt(int status);
// The command stops by itself once Interrupted() is true, if it can within the grace; else it is ended
// as any other, with `status`.
void StopGracefully(int status);
// The same with a grace of its own: a calibration step finishes the exchange under way and keeps the
// session as interrupted in the records, which takes longer than a watch's next cycle.
void StopGracefully(int status, int graceMs);
inline constexpr int kStepGraceMs = 5000;
bool Interrupted();
// What to say on standard error when interrupted now ("the offsets were written; ..."); a string
// that lives as long as the program.
void SetInterruptNote(const char* note);
// While one is alive, an interrupt waits (a moment at most) before it ends the program, so that a port
// is opened and its lock file noted, or closed and the note dropped, as one step.
class InterruptHold {
  public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;
};
// The lock file this process holds for the open serial line, removed when interrupted (if it still
// names this process); ForgetLockOnInterrupt once the line is closed.
void ReleaseOnInterrupt(QIODevice* line);
void ForgetLockOnInterrupt();

}  // namespace cli
