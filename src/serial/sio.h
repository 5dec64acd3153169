// Our serial library over QSerialPort, port number first. 0 means success, a negative value an error.
// Ports are opened exclusively. On a pseudo-terminal parity, DTR and RTS count as done, since a
// pty has no physical line and its driver refuses them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QSerialPort;

namespace ktr {

enum SioResult : int {
    SIO_OK = 0,
    SIO_BADPORT = -1,  // no such port, or not open
    SIO_BADPARM = -7,
    SIO_OPENFAIL = -8,  // the device exists but cannot be opened (busy, permission)
    SIO_WRITEFAIL = -9,
    SIO_READFAIL = -10,
};

// Why the last sio_open of a port failed, for the window's explanation.
enum class SioOpenError { None, NoDevice, Busy, Permission, Other };

int sio_open(int port);
int sio_close(int port);                          // harmless on a port that is not open
int sio_ioctl(int port, int baudCode, int mode);  // mode = parity | data bits | stop bits codes
int sio_flowctrl(int port, int mode);             // 0 none, 3 hardware, 12 XON/XOFF
int sio_DTR(int port, int mode);
int sio_RTS(int port, int mode);
int sio_getbaud(int port);  // bit/s of the open line, negative when not open
int sio_GetWriteTimeouts(int port, std::uint32_t& totalMs);
int sio_SetWriteTimeouts(int port, std::uint32_t totalMs);
int sio_write(int port, const std::uint8_t* buf, int len);  // returns by the write time-out
int sio_read(int port, std::uint8_t* buf, int len);         // at once: bytes copied, 0 if none

// While one exists, the opens in it share one look at which other processes hold which devices
// (a port held by a program without locks is then looked at afresh): for listing many ports in a row.
class SioListing {
  public:
    SioListing();
    ~SioListing();
    SioListing(const SioListing&) = delete;
    SioListing& operator=(const SioListing&) = delete;

  private:
    bool m_owner = false;
};

SioOpenError sio_lastOpenError(int port);
// True once the layer has seen the open device vanish (adapter unplugged, pty master closed).
bool sio_deviceGone(int port);

// For the command line, which names devices by path and waits on the port itself:
// binds a port number to a device path that sio_open(port) then opens in place of the port map's
// device (an empty path removes the binding), and gives the open port's QSerialPort (null if none).
void sio_BindDevice(int port, const std::string& path);
QSerialPort* sio_serialPort(int port);

// Test hook: called at the start of every sio_write with the port and its write time-out in ms.
void sio_SetWriteObserver(std::function<void(int port, std::uint32_t totalMs)> observer);

}  // namespace ktr
