// The simulator's end of the line: a pty master whose slave is reachable through a symbolic link.
#pragma once

#include <string>

namespace sim {

// What the client programmed on the slave side, as far as a pty shows it (no parity: the driver clears it).
struct LineSettings {
    int baud = 0;
    bool twoStopBits = false;
    bool eightDataBits = true;
};

class PtyLink {
  public:
    PtyLink() = default;
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Creates the pty in raw mode at baud/stop bits and links its slave at linkPath, replacing an
    // existing symbolic link there. False with a message on failure.
    bool Open(const std::string& linkPath, int baud, bool twoStopBits, std::string& error);
    // Removes the link if it still names this pty's slave.
    void Unlink();

    int MasterFd() const { return m_master; }
    int WatchFd() const { return m_watch; }  // readable when the slave is opened or closed
    const std::string& SlaveName() const { return m_slave; }

    // True while some program holds the slave open.
    bool ClientPresent() const;
    void DrainWatch() const;
    LineSettings Line() const;
    // Discards whatever is queued in either direction; only while no client holds the slave.
    void Flush() const;

  private:
    int m_master = -1;
    int m_watch = -1;
    std::string m_slave;
    std::string m_link;
};

}  // namespace sim
