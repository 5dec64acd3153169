// A cComm stand-in for the scanner's tests: which ports open, and which (port, rate) answer.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "serial/comm.h"
#include "serial/line_tables.h"

// The open, close and send overrides record their calls, so tests can check order as well as
// results. SendData only stages an answer: the test must emit OnComm itself, and GetData then
// hands the bytes over once.
class FakePort : public cComm {
  public:
    using Try = std::pair<int, int>;  // (port, rate)

    std::set<int> openPorts;
    std::set<Try> refusedTries;  // the port opens at other rates, not at this one (result 1)
    std::map<Try, ktr::Bytes> answers;

    std::vector<std::string> calls;  // "close", "open 3 9600 0 0", "send 3 9600"
    std::vector<Try> sentTries;

    int OpenComm(int ComPort, int Baudrate, int StopBit, int Parity) override {
        // Logged before the checks, so refused attempts appear in calls too.
        calls.push_back("open " + std::to_string(ComPort) + " " + std::to_string(Baudrate) + " " +
                        std::to_string(StopBit) + " " + std::to_string(Parity));
        if (m_open) return kOpenAlreadyOpen;
        // The rate is checked before the port, because the scanner treats the two failures
        // differently: a refused rate moves on to the next rate, kOpenFailed gives up the port.
        if (ktr::BaudToCode(Baudrate) < 0) return kOpenRateRefused;
        if (!openPorts.count(ComPort) || refusedTries.count({ComPort, Baudrate})) return kOpenFailed;
        m_open = true;
        m_try = {ComPort, Baudrate};
        return kOpenDone;
    }
    void CloseComm() override {
        calls.push_back("close");
        m_open = false;
    }
    void SendData(const ktr::Bytes& arrData) override {
        calls.push_back("send " + std::to_string(m_try.first) + " " + std::to_string(m_try.second));
        sentTries.push_back(m_try);
        lastSent = arrData;
        const auto it = answers.find(m_try);
        // Staged before OnSend goes out, so a listener can already ask AnswerWaiting.
        if (it != answers.end()) m_pending = it->second;
        emit OnSend(arrData);
    }
    ktr::Bytes GetData() override {
        // With nothing staged the result is a single zero byte, not an empty array.
        ktr::Bytes out = m_pending.empty() ? ktr::Bytes{0} : m_pending;
        m_pending.clear();
        return out;
    }
    bool PortOpen() const override { return m_open; }

    bool AnswerWaiting() const { return !m_pending.empty(); }
    ktr::Bytes lastSent;

  private:
    bool m_open = false;
    Try m_try{0, 0};
    ktr::Bytes m_pending;
};
