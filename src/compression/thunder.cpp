#include "compression/thunder.h"

#include <algorithm>
#include <cstring>

namespace zembo {

namespace {

// The differences the delta codes add to the last pixel; kSkip puts no pixel.
constexpr int kSkip = 100;
constexpr int kTwoBitDeltas[4] = {0, 1, kSkip, -1};
constexpr int kThreeBitDeltas[8] = {0, 1, 2, 3, kSkip, -3, -2, -1};

// One row of 4-bit pixels being written, high nibble first; pixels beyond
// the row or the output are dropped.
class TNibbleRow {
 public:
  TNibbleRow(uint8_t* row, uint32_t width, size_t room)
      : row_(row), width_(static_cast<uint32_t>(std::min<uint64_t>(width, uint64_t{room} * 2))), rowWidth_(width) {}

  bool Full() const { return n_ >= rowWidth_; }

  void Put(uint32_t v) {
    if (n_ < width_) {
      uint8_t& byte = row_[n_ / 2];
      byte = n_ % 2 == 1 ? static_cast<uint8_t>((byte & 0xF0) | v) : static_cast<uint8_t>(v << 4);
    }
    ++n_;
  }

  void Repeat(uint32_t v, uint32_t count) {
    count = std::min(count, rowWidth_ - std::min(n_, rowWidth_));
    if (count > 0 && n_ % 2 == 1) {
      Put(v);
      --count;
    }
    // Whole bytes of two pixels, then perhaps a last pixel.
    const uint32_t end = std::min(n_ + count, width_);
    if (n_ < end) {
      const uint32_t pairs = (end - n_) / 2;
      std::memset(row_ + n_ / 2, static_cast<int>(v * 0x11), pairs);
      if ((end - n_) % 2 == 1) row_[n_ / 2 + pairs] = static_cast<uint8_t>(v << 4);
    }
    n_ += count;
  }

 private:
  uint8_t* row_;
  uint32_t width_;     // the pixels the output holds
  uint32_t rowWidth_;  // the pixels of the row
  uint32_t n_ = 0;     // the pixels put so far
};

}  // namespace

void TThunderDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) {
  inputUsed_ = 0;
  if (inputSize <= 0 || outputCount <= 0 || rowWidth_ == 0) return;
  const uint8_t* in = source;
  const uint8_t* const inEnd = source + inputSize;
  uint8_t* row = dest;
  uint8_t* const outEnd = dest + outputCount;
  const size_t rowBytes = (size_t{rowWidth_} + 1) / 2;

  // Every row starts on a byte, with the last pixel 0.
  while (row < outEnd && in < inEnd) {
    TNibbleRow pixels(row, rowWidth_, static_cast<size_t>(outEnd - row));
    uint32_t last = 0;
    auto put = [&](int value) {
      last = static_cast<uint32_t>(value) & 0x0F;
      pixels.Put(last);
    };
    while (!pixels.Full() && in < inEnd) {
      const uint8_t b = *in++;
      switch (b >> 6) {
        case 0:  // a run of the last pixel
          pixels.Repeat(last, b & 0x3F);
          break;
        case 1:  // three 2-bit differences
          for (int shift = 4; shift >= 0; shift -= 2) {
            const int delta = kTwoBitDeltas[(b >> shift) & 3];
            if (delta != kSkip) put(static_cast<int>(last) + delta);
          }
          break;
        case 2:  // two 3-bit differences
          for (int shift = 3; shift >= 0; shift -= 3) {
            const int delta = kThreeBitDeltas[(b >> shift) & 7];
            if (delta != kSkip) put(static_cast<int>(last) + delta);
          }
          break;
        default:  // a raw pixel
          put(b & 0x0F);
          break;
      }
    }
    row += std::min(rowBytes, static_cast<size_t>(outEnd - row));
  }
  inputUsed_ = static_cast<size_t>(in - source);
}

}  // namespace zembo
