#include "compression/thunder.h"

namespace zembo {

void TThunderDecoder::DecodeBlock(const uint8_t*&, uint8_t*&, int32_t, int32_t) { inputUsed_ = 0; }

}  // namespace zembo
