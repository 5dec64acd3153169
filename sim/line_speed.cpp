/*
 * Reads and sets a terminal's speed as a plain integer through the kernel's termios2 calls;
 * setting starts from the line's current settings, so only the speed fields change.
 */
#include "line_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace sim {

namespace {

struct Standard {
    int baud;
    unsigned code;
};

constexpr Standard kStandard[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

}  // namespace

int LineBaud(int fd) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    return static_cast<int>(t.c_ospeed);
}

bool SetLineBaud(int fd, int baud) {
    termios2 t{};
    if (baud <= 0 || ioctl(fd, TCGETS2, &t) != 0) return false;
    // Stays BOTHER for a rate not in the table, such as 7200, which makes the kernel take the
    // number in c_ospeed; 9600 becomes B9600.
    unsigned code = BOTHER;
    for (const Standard& s : kStandard)
        if (s.baud == baud) code = s.code;
    // Old code bits must go before the OR, or two codes would mix; a zero input field makes input
    // follow the output rate.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= code;
    t.c_ispeed = t.c_ospeed = static_cast<unsigned>(baud);
    return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace sim
