// scan: every port at every rate and framing, the probe at station 00, and for each transmitter that
// answers its station address and line settings as its registers hold them.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct ScanOptions {
    std::vector<std::string> ports;     // COMn or device paths; empty: COM1..COM16
    std::vector<int> rates;             // empty: every rate the transmitter offers
    std::vector<std::string> framings;  // "8N1", "8E1", "8O1", "8N2"; empty: all four
    int timeoutMs = 0;                  // per try; 0: 100 ms beyond the probe's and its reply's line time
    int retries = 0;
    bool json = false;
    std::string stations;  // scan --stations: the stations of one line instead
    int answerMs = 0;
};

int RunScan(const ScanOptions& options);

}  // namespace cli
