// The command line's exit statuses, one per kind of failure, so that a script can tell them apart.
#pragma once

namespace cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,    // anything else (interrupted, internal)
    kExitUsage = 2,      // bad command line or value
    kExitPort = 3,       // the port or connection cannot be opened, or was lost
    kExitNoReply = 4,    // no reply within the time-out (after the retries); a scan that found nothing
    kExitBadReply = 5,   // bad CRC, short or long reply, another station, function or byte count
    kExitException = 6,  // the device answered with a Modbus exception
    kExitVerify = 7,     // a write was answered, but the read-back differs
    kExitFile = 8,       // a backup or report file that cannot be written, read or understood
    kExitUnsettled = 9,  // a calibration point whose channels did not settle within its time-out
    kExitCalFail = 10,   // a calibrated channel failed: no solution, not written, or as-left out of tolerance
    kExitSession = 11,   // a SESSION file that cannot be read, written or understood, or a step out of order
    kExitDatabase = 12,  // the calibration database cannot be opened or written
    kExitPartial = 13,   // a calibration step wrote to the unit and then stopped: what went in is named
};

inline constexpr const char* kExitCodesHelp =
    "Exit status:\n"
    "  0  success\n"
    "  1  other failure\n"
    "  2  usage error (bad command line or value)\n"
    "  3  port error (cannot open, busy, connection refused, device lost)\n"
    "  4  no reply within the time-out, after the retries (scan: nothing found; watch --stations: a station\n"
    "     that never answered in the whole run, 5 or 6 when its first failure was a bad or exception reply)\n"
    "  5  bad reply (bad CRC, short or long, another station, function code or byte count, bad echo)\n"
    "  6  exception reply from the device\n"
    "  7  verification failure: the read-back differs from what was written\n"
    "  8  file error: a backup or report file that cannot be written, read or understood\n"
    "  9  calibration point: the channels did not settle within the time-out\n"
    " 10  calibration: a channel failed (no solution, not written, or out of tolerance as left)\n"
    " 11  SESSION file error (cannot read, write or understand it), or a step out of order\n"
    " 12  database error (cannot open or write the calibration records; history --verify: the audit\n"
    "     trail is broken)\n"
    " 13  partial write: a calibration step wrote to the unit, then stopped or could not be recorded\n"
    "     (what was written is named; cal restore SESSION puts back the as-found values)\n";

}  // namespace cli
