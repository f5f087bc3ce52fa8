#include "compression/tiff_jpeg.h"

namespace zembo {

struct TTIFFJPEGDecoder::Session {};

TTIFFJPEGDecoder::TTIFFJPEGDecoder(const TTIFFJPEGProperties* properties) : properties_(properties) {}
TTIFFJPEGDecoder::~TTIFFJPEGDecoder() = default;
void TTIFFJPEGDecoder::StartDecoding() {}
void TTIFFJPEGDecoder::DecodeBlock(const uint8_t*&, uint8_t*&, int32_t, int32_t) { inputUsed_ = 0; }
void TTIFFJPEGDecoder::FinishDecoding() { session_.reset(); }

}  // namespace zembo
