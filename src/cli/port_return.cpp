/*
 * Remembers which adapter a port name stood for at the start and tells, on each call, under what
 * name it can be opened now.
 */
#include "cli/port_return.h"

#include <QFileInfo>

#include "serial/port_map.h"

namespace cli {

Returning::Returning(const Globals& g) : m_port(g.port) {
    std::string error;
    if (auto target = ParsePortTarget(g.port, error)) m_target = *target;
    const QString device = m_target.kind == PortTarget::Kind::Com    ? ktr::PortDevicePath(m_target.com)
                           : m_target.kind == PortTarget::Kind::Path ? m_target.path
                                                                     : QString();
    // Taken at construction, while the device is expected to be there; if it stays unknown, Where
    // falls back to checking that the device file exists.
    if (!device.isEmpty()) m_identity = ktr::IdentityOfDevice(device);
}

std::optional<std::string> Returning::Where() {
    if (m_identity.Known()) {
        // Find must follow a fresh scan, since the adapter may have come back under another
        // number.
        m_watch.Rescan();
        if (const auto port = m_watch.Find(m_identity)) return "COM" + std::to_string(*port);
        return std::nullopt;
    }
    switch (m_target.kind) {
        case PortTarget::Kind::Com:
            if (QFileInfo::exists(ktr::PortDevicePath(m_target.com))) return m_port;
            return std::nullopt;
        case PortTarget::Kind::Path:
            if (QFileInfo::exists(m_target.path)) return m_port;
            return std::nullopt;
        case PortTarget::Kind::Tcp:
            return m_port;
    }
    return std::nullopt;
}

}  // namespace cli
