// Why a request could not be composed from the window's fields.
#pragma once

#include <string>

namespace ktr {

struct FieldError {
    std::string field;    // control name, e.g. "just3" or "Slaveaddr"
    std::string message;  // the whole Chinese text the window shows in its message box
};

}  // namespace ktr
