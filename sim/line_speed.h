// Baud rate of a terminal line as an integer rate, including rates without a Bxxx constant.
// Kept apart because the kernel's termios2 header cannot share a file with <termios.h>.
#pragma once

namespace sim {

// The output rate the line is programmed to; on a pty master this is what the slave's user set. 0 on error.
int LineBaud(int fd);
// Programs both rates: a standard constant where one exists, otherwise the exact rate.
bool SetLineBaud(int fd, int baud);

}  // namespace sim
