// A backup file read for writing back: restore puts it onto the unit it was made of, commission gives
// every unit of a plan its profile.
#pragma once

#include <QJsonObject>
#include <string>
#include <variant>
#include <vector>

#include "cli/session.h"
#include "cli/write.h"

namespace cli {

struct Backup {
    QJsonObject object;                // the file as read (its "id" names the unit it was made of)
    std::vector<WriteRequest> writes;  // its offsets, then its B values, as the writes take them
};

// The backup in `file`, checked whole before anything is written; a file error otherwise.
std::variant<Backup, Failure> LoadBackup(const std::string& file);

}  // namespace cli
