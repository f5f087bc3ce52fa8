#include "compression/rle.h"

#include <algorithm>
#include <cstring>

namespace zembo {

namespace {

// One packet of the literal/repeat decoders: count bytes copied from the
// input, or the next byte repeated count times.
struct Packet {
  bool repeat;
  size_t count;
};

// What is left of a signed size, never below zero.
size_t Remaining(int32_t size) { return size > 0 ? static_cast<size_t>(size) : 0; }

template <size_t size>
void FillFixed(uint8_t* target, const uint8_t* pixel, size_t count) {
  for (size_t i = 0; i < count; ++i, target += size) std::memcpy(target, pixel, size);
}

// Writes count copies of the size-byte value at pixel. Each size has its own
// loop, so that a pixel is a few stores rather than a call to memcpy.
void FillPixels(uint8_t* target, const uint8_t* pixel, size_t size, size_t count) {
  switch (size) {
    case 1: std::memset(target, pixel[0], count); break;
    case 2: FillFixed<2>(target, pixel, count); break;
    case 3: FillFixed<3>(target, pixel, count); break;
    case 4: FillFixed<4>(target, pixel, count); break;
    default:
      for (size_t i = 0; i < count; ++i, target += size) std::memcpy(target, pixel, size);
      break;
  }
}

}  // namespace

// --- Targa ----------------------------------------------------------------------

TTargaRLEDecoder::TTargaRLEDecoder(uint32_t pixelBits) {
  switch (pixelBits) {
    case 8: pixelSize_ = 1; break;
    case 15:
    case 16: pixelSize_ = 2; break;
    case 24: pixelSize_ = 3; break;
    case 32: pixelSize_ = 4; break;
    default: pixelSize_ = 0; break;
  }
}

void TTargaRLEDecoder::StartDecoding() { pendingCount_ = 0; }

void TTargaRLEDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize,
                                   int32_t outputCount) {
  inputUsed_ = 0;
  if (pixelSize_ == 0) return;
  const size_t p = pixelSize_;
  const uint8_t* in = source;
  const uint8_t* const inEnd = source + Remaining(inputSize);
  uint8_t* out = dest;
  size_t pixelsLeft = Remaining(outputCount);

  while (pixelsLeft > 0) {
    if (pendingCount_ == 0) {
      if (in == inEnd) break;
      const uint8_t control = *in;
      if (control & 0x80) {
        // A repeat packet is taken whole or not at all.
        if (static_cast<size_t>(inEnd - in) < 1 + p) break;
        std::memcpy(pendingPixel_, in + 1, p);
        in += 1 + p;
        pendingRepeat_ = true;
      } else {
        ++in;
        pendingRepeat_ = false;
      }
      pendingCount_ = (control & 0x7Fu) + 1;
    }
    size_t count = std::min<size_t>(pendingCount_, pixelsLeft);
    if (pendingRepeat_) {
      FillPixels(out, pendingPixel_, p, count);
    } else {
      // Literal pixels: as many whole ones as the input still holds.
      count = std::min(count, static_cast<size_t>(inEnd - in) / p);
      if (count == 0) break;
      std::memcpy(out, in, count * p);
      in += count * p;
    }
    out += count * p;
    pixelsLeft -= count;
    pendingCount_ -= static_cast<uint32_t>(count);
  }
  inputUsed_ = static_cast<size_t>(in - source);
  source = in;
}

void TTargaRLEDecoder::EncodeBlock(const uint8_t* source, uint8_t* dest, uint32_t pixelCount,
                                   uint32_t& storedSize) {
  storedSize = 0;
  if (pixelSize_ == 0) return;
  const size_t p = pixelSize_;
  auto same = [p](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, p) == 0; };

  while (pixelCount > 0) {
    // Distinct pixels: those before the first one that equals its successor;
    // without such a pair the last pixel is left for a packet of its own.
    uint32_t distinct = 1;
    if (pixelCount > 1) {
      distinct = 0;
      while (distinct < 128 && distinct + 1 < pixelCount &&
             !same(source + distinct * p, source + (distinct + 1) * p))
        ++distinct;
    }
    // Equal pixels: the leading ones that equal the first.
    uint32_t equal = 1;
    while (equal < 128 && equal < pixelCount && same(source, source + equal * p)) ++equal;

    if (distinct > 0) {
      *dest++ = static_cast<uint8_t>(distinct - 1);
      std::memcpy(dest, source, distinct * p);
      dest += distinct * p;
      source += distinct * p;
      pixelCount -= distinct;
      storedSize += static_cast<uint32_t>(distinct * p + 1);
    }
    if (equal > 1) {
      *dest++ = static_cast<uint8_t>((equal - 1) | 0x80);
      std::memcpy(dest, source + (equal - 1) * p, p);
      dest += p;
      source += equal * p;
      pixelCount -= equal;
      storedSize += static_cast<uint32_t>(p + 1);
    }
  }
}

// --- literal/repeat packets ---------------------------------------------------

// The loop PackBits, Paintshop Pro and RLA share: a control byte, then either
// a literal stretch copied from the input or the next byte repeated. Packets
// are cut at the end of the input and of the output. Answers the bytes used
// and puts the bytes written in written.
template <typename PacketOf>
size_t DecodeLiteralRepeat(const uint8_t* source, uint8_t* dest, int32_t inputSize, int32_t outputCount,
                           size_t& written, PacketOf packetOf) {
  const uint8_t* in = source;
  uint8_t* out = dest;
  size_t inLeft = Remaining(inputSize);
  size_t outLeft = Remaining(outputCount);
  while (inLeft > 0 && outLeft > 0) {
    const Packet packet = packetOf(*in++);
    --inLeft;
    if (packet.repeat) {
      if (inLeft == 0) break;
      const size_t n = std::min(packet.count, outLeft);
      std::memset(out, *in++, n);
      --inLeft;
      out += n, outLeft -= n;
    } else {
      const size_t n = std::min({packet.count, inLeft, outLeft});
      std::memcpy(out, in, n);
      in += n, inLeft -= n;
      out += n, outLeft -= n;
    }
  }
  written = static_cast<size_t>(out - dest);
  return static_cast<size_t>(in - source);
}

// --- PackBits -------------------------------------------------------------------

void TPackbitsRLEDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize,
                                      int32_t outputCount) {
  // -128 is a packet of its own that does nothing: a literal of no bytes.
  inputUsed_ = DecodeLiteralRepeat(source, dest, inputSize, outputCount, outputUsed_, [](uint8_t control) {
    const int n = static_cast<int8_t>(control);
    if (n >= 0) return Packet{false, static_cast<size_t>(n) + 1};
    if (n == -128) return Packet{false, 0};
    return Packet{true, static_cast<size_t>(1 - n)};
  });
}

// --- PCX ------------------------------------------------------------------------

void TPCXRLEDecoder::StartDecoding() { pendingCount_ = 0; }

void TPCXRLEDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize,
                                 int32_t outputCount) {
  const uint8_t* in = source;
  const uint8_t* const inEnd = source + Remaining(inputSize);
  uint8_t* out = dest;
  size_t outLeft = Remaining(outputCount);
  // First what is left of a run the previous output cut off.
  size_t n = std::min<size_t>(pendingCount_, outLeft);
  if (n > 0) {
    std::memset(out, pendingValue_, n);
    out += n, outLeft -= n;
    pendingCount_ -= static_cast<uint32_t>(n);
  }
  while (outLeft > 0 && in != inEnd) {
    const uint8_t b = *in;
    if (b < 0xC0) {
      *out++ = b;
      --outLeft;
      ++in;
      continue;
    }
    // A run is taken with its value or not at all.
    if (inEnd - in < 2) break;
    const size_t count = b & 0x3Fu;
    n = std::min(count, outLeft);
    std::memset(out, in[1], n);
    out += n, outLeft -= n;
    pendingCount_ = static_cast<uint32_t>(count - n);
    pendingValue_ = in[1];
    in += 2;
  }
  inputUsed_ = static_cast<size_t>(in - source);
}

// --- SGI ------------------------------------------------------------------------

TSGIRLEDecoder::TSGIRLEDecoder(uint8_t sampleBits) : sampleBits_(sampleBits) {}

void TSGIRLEDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize,
                                 int32_t outputCount) {
  const size_t sampleSize = sampleBits_ == 16 ? 2 : 1;
  const uint8_t* in = source;
  uint8_t* out = dest;
  size_t inLeft = Remaining(inputSize);
  size_t outLeft = Remaining(outputCount) / sampleSize;  // in samples
  while (outLeft > 0 && inLeft >= sampleSize) {
    // The control is a sample too: its low byte carries flag and count.
    const uint8_t control = in[sampleSize - 1];
    in += sampleSize, inLeft -= sampleSize;
    const size_t count = control & 0x7Fu;
    if (count == 0) break;
    if (control & 0x80) {
      size_t n = std::min({count, inLeft / sampleSize, outLeft});
      std::memcpy(out, in, n * sampleSize);
      in += n * sampleSize, inLeft -= n * sampleSize;
      out += n * sampleSize, outLeft -= n;
      if (n < count && outLeft > 0) break;  // the input ended inside the packet
    } else {
      if (inLeft < sampleSize) break;
      size_t n = std::min(count, outLeft);
      FillPixels(out, in, sampleSize, n);
      in += sampleSize, inLeft -= sampleSize;
      out += n * sampleSize, outLeft -= n;
    }
  }
  inputUsed_ = static_cast<size_t>(in - source);
}

// --- CUT ------------------------------------------------------------------------

void TCUTRLEDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize,
                                 int32_t outputCount) {
  const uint8_t* in = source;
  const uint8_t* const inEnd = source + Remaining(inputSize);
  uint8_t* out = dest;
  size_t outLeft = Remaining(outputCount);
  // The row's length word.
  in += std::min<size_t>(2, static_cast<size_t>(inEnd - in));
  while (in != inEnd) {
    const uint8_t b = *in++;
    if (b == 0) break;
    const size_t count = b & 0x7Fu;
    if (b & 0x80) {
      if (in == inEnd) break;
      const uint8_t value = *in++;
      size_t n = std::min(count, outLeft);
      if (n > 0) std::memset(out, value, n);
      out += n, outLeft -= n;
    } else {
      size_t available = std::min(count, static_cast<size_t>(inEnd - in));
      size_t n = std::min(available, outLeft);
      if (n > 0) std::memcpy(out, in, n);
      in += available;
      out += n, outLeft -= n;
    }
  }
  inputUsed_ = static_cast<size_t>(in - source);
  source = in;
}

// --- Paintshop Pro --------------------------------------------------------------

void TPSPRLEDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize,
                                 int32_t outputCount) {
  size_t written;
  inputUsed_ = DecodeLiteralRepeat(source, dest, inputSize, outputCount, written, [](uint8_t control) {
    return control < 0x80 ? Packet{false, control} : Packet{true, static_cast<size_t>(control - 0x80)};
  });
}

// --- RLA ------------------------------------------------------------------------

void TRLADecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) {
  size_t written;
  inputUsed_ = DecodeLiteralRepeat(source, dest, inputSize, outputCount, written, [](uint8_t control) {
    const int n = static_cast<int8_t>(control);
    return n < 0 ? Packet{false, static_cast<size_t>(-n)} : Packet{true, static_cast<size_t>(n) + 1};
  });
}

}  // namespace zembo
