// The standard names of the Modbus exception codes, as the window's monitor and the command line
// print them.
#pragma once

#include <cstdint>
#include <string>

namespace ktr {

// "非法数据地址" for 02, ...; "未知异常" for a code the standard does not name.
std::string ExceptionName(std::uint8_t code);

}  // namespace ktr
