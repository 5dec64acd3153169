#include "transmitter/reply_decoder.h"
