// The millisecond tick count behind a replaceable source, so that tests can step the clock.
#pragma once

#include <cstdint>
#include <functional>

namespace ktr {

// Milliseconds since an arbitrary start, as a wrapping 32-bit count; compare by unsigned difference.
std::uint32_t GetTickCount();

// Replaces the clock; an empty function restores the monotonic clock.
void SetTickSource(std::function<std::uint32_t()> source);

}  // namespace ktr
