// Which device a port number n (COMn) stands for.
//   KTR5160_PORT_DIR names a directory: its entry COMn, and only those entries exist.
//   Linux otherwise: COM1-4 /dev/ttyS0-3, COM5-12 /dev/ttyUSB0-7, COM13-16 /dev/ttyACM0-3,
//                    COM17 on: the other devices QSerialPortInfo lists, in name order.
//   Windows: the system's own COMn.
#pragma once

#include <QSerialPortInfo>
#include <QString>
#include <optional>

namespace ktr {

// Device path (or Windows port name) for COMn; empty when n maps to nothing.
QString PortDevicePath(int port);

// What QSerialPortInfo says of the device (description, manufacturer), or "" when it says nothing.
QString PortDescription(int port);

// The folder KTR5160_PORT_DIR names, or "" when it names none and the fixed map holds.
QString PortDirectory();

// The system's list of serial devices is kept for a second; this makes the next look ask again
// (after a device came or went).
void RefreshSystemPorts();

// What the system lists for the device a path leads to; nullopt when it lists nothing there.
std::optional<QSerialPortInfo> SystemPortOf(const QString& path);

}  // namespace ktr
