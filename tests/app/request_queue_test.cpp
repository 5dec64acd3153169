// The request queue's time-out: the line time of the request and of the longest reply it can draw
// at the line's rate and character size, the device's answer time, the idle gap and its two polls.
#include "request_queue.h"

#include <gtest/gtest.h>

#include "serial/comm.h"

namespace {

TEST(RequestQueueTimeout, CoversBothFramesOnTheLineTheAnswerTimeTheIdleGapAndThePolls) {
    using ktr::LineParity;
    struct Case {
        std::size_t requestBytes, replyBytes;
        ktr::LineTiming line;
        int lineMs;  // both frames on the line, each rounded up to a whole millisecond
    };
    const Case cases[] = {
        {8, 7, {9600, 8, LineParity::None, 1}, 9 + 8},        // 读取CH1, 8N1
        {8, 21, {9600, 8, LineParity::None, 1}, 9 + 22},      // 读取所有
        {8, 37, {300, 8, LineParity::Even, 2}, 320 + 1480},   // 读取所有 高阻值, 8E2 at 300
        {25, 8, {115200, 8, LineParity::None, 1}, 3 + 1},     // 设置所有
        {8, 256, {1200, 8, LineParity::Odd, 1}, 74 + 2347},   // a function the tool does not know, 8O1
        {8, 256, {1200, 8, LineParity::None, 2}, 74 + 2347},  // the same, 8N2
    };
    const int fixedMs = RequestQueue::kDeviceAnswerMs + cComm::kIdleTimeoutMs + 2 * cComm::kPollIntervalMs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.baud);
        EXPECT_EQ(RequestQueue::ExchangeTimeoutMs(c.line, c.requestBytes, c.replyBytes), c.lineMs + fixedMs);
    }
}

}  // namespace
