#include "compression/ccitt.h"

namespace zembo {

TCCITTDecoder::TCCITTDecoder(uint32_t faxOptions, bool reverseBits, bool alignRowsToWords, uint32_t rowWidth)
    : faxOptions_(faxOptions), reverseBits_(reverseBits), alignRowsToWords_(alignRowsToWords), rowWidth_(rowWidth) {}

void TCCITTFax3Decoder::DecodeBlock(const uint8_t*&, uint8_t*&, int32_t, int32_t) { inputUsed_ = 0; }
void TCCITTMHDecoder::DecodeBlock(const uint8_t*&, uint8_t*&, int32_t, int32_t) { inputUsed_ = 0; }

}  // namespace zembo
