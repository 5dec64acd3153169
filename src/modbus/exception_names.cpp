/*
 * Turns a Modbus exception code into its Chinese text with one switch, each text wrapped in
 * KTR_TR_NOOP under the same context.
 */
#include "modbus/exception_names.h"

#include "modbus/tr_noop.h"

namespace ktr {

std::string ExceptionName(std::uint8_t code) {
    switch (code) {
        case 0x01:
            return KTR_TR_NOOP("ModbusExceptions", "非法功能");
        case 0x02:
            return KTR_TR_NOOP("ModbusExceptions", "非法数据地址");
        case 0x03:
            return KTR_TR_NOOP("ModbusExceptions", "非法数据值");
        case 0x04:
            return KTR_TR_NOOP("ModbusExceptions", "从站设备故障");
        case 0x05:
            return KTR_TR_NOOP("ModbusExceptions", "确认");
        case 0x06:
            return KTR_TR_NOOP("ModbusExceptions", "从站设备忙");
        case 0x08:
            return KTR_TR_NOOP("ModbusExceptions", "存储奇偶性差错");
        case 0x0A:
            return KTR_TR_NOOP("ModbusExceptions", "不可用网关路径");
        case 0x0B:
            return KTR_TR_NOOP("ModbusExceptions", "网关目标设备响应失败");
        // Codes without a case, 0x07 and 0x09 among them, get this text too, so a caller needs no
        // check of its own before printing.
        default:
            return KTR_TR_NOOP("ModbusExceptions", "未知异常");
    }
}

}  // namespace ktr
