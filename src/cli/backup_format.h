// The backup file: a JSON object that backup writes and restore reads.
#pragma once

namespace cli {

inline constexpr const char* kBackupFormat = "ktr5160-backup";
inline constexpr int kBackupVersion = 1;

}  // namespace cli
