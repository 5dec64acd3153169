// The adapter a run that outlives a replug (watch --reconnect, serve) waits for, and where it is once
// back: found by its identity under whatever COMn it returns, else the same port once its device is
// there again.
#pragma once

#include <optional>
#include <string>

#include "cli/command.h"
#include "serial/port_watch.h"

namespace cli {

class Returning {
  public:
    explicit Returning(const Globals& g);
    // The port to open now, or nothing while the adapter is away (a TCP address is simply tried again).
    std::optional<std::string> Where();

  private:
    std::string m_port;
    PortTarget m_target;
    ktr::PortIdentity m_identity;
    ktr::PortWatch m_watch;
};

}  // namespace cli
