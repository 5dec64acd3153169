/*
 * Serves a 32-bit millisecond count from a replaceable function or, while none is set, from a
 * monotonic timer that starts at its first use.
 */
#include "serial/tick_source.h"

#include <QElapsedTimer>
#include <utility>

namespace ktr {

namespace {

std::uint32_t MonotonicTick() {
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Truncation to 32 bits is the wrap that callers expect.
    return static_cast<std::uint32_t>(started.elapsed());
}

// A function-local static is constructed on first use, so even another file's static initializer
// can set or read the source.
std::function<std::uint32_t()>& Source() {
    static std::function<std::uint32_t()> source;
    return source;
}

}  // namespace

std::uint32_t GetTickCount() {
    const auto& source = Source();
    return source ? source() : MonotonicTick();
}

void SetTickSource(std::function<std::uint32_t()> source) {
    Source() = std::move(source);
}

}  // namespace ktr
