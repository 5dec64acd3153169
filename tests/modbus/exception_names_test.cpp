/*
 * Checks that six Modbus exception codes give their own Chinese names, and that 0x07 and 0xFF both
 * fall back to the name for an unknown exception.
 */
#include "modbus/exception_names.h"

#include <gtest/gtest.h>

namespace ktr {
namespace {

TEST(ExceptionName, StandardCodesAndTheRest) {
    EXPECT_EQ(ExceptionName(0x01), "非法功能");
    EXPECT_EQ(ExceptionName(0x02), "非法数据地址");
    EXPECT_EQ(ExceptionName(0x03), "非法数据值");
    EXPECT_EQ(ExceptionName(0x04), "从站设备故障");
    EXPECT_EQ(ExceptionName(0x06), "从站设备忙");
    EXPECT_EQ(ExceptionName(0x0B), "网关目标设备响应失败");
    EXPECT_EQ(ExceptionName(0x07), "未知异常");
    EXPECT_EQ(ExceptionName(0xFF), "未知异常");
}

}  // namespace
}  // namespace ktr
