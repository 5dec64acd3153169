#include "modbus/frame_codec.h"
