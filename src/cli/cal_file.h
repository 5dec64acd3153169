// The SESSION file of a calibration: the whole session as JSON, written atomically and read strictly,
// so that a corrupt or foreign file is refused whole and a full disk leaves the old file as it was.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "calibration/calibration.h"
#include "cli/session.h"

namespace cli {

std::variant<cal::Session, Failure> LoadSessionFile(const std::string& path);
std::optional<Failure> SaveSessionFile(const std::string& path, const cal::Session& session);

}  // namespace cli
