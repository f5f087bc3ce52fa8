// Private to the colour manager: the row converters, the shared sample
// arithmetic and the per-row context that TransformRow hands to a converter.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "color/color_manager.h"
#include "color/instruction_set.h"

namespace zembo {

struct TRowContext {
  uint8_t sourceBits;
  uint8_t targetBits;
  TSampleFlags sourceFlags;
  TSampleFlags targetFlags;
  const std::array<uint8_t, 256>* gamma;
  const TYCbCrTables* yCbCr;
};

// Whether a converter may take the path of `set` for this row: the
// processor has it and no cap forbids it.
inline bool MayUse(TInstructionSet set) { return ActiveInstructionSet() >= set; }

// a × b formed in 32 bits, divided by c with truncation; callers keep the
// quotient within 16 bits and c at least 1.
inline uint16_t MulDivWord(uint16_t a, uint16_t b, uint16_t c) {
  return static_cast<uint16_t>((static_cast<uint32_t>(a) * b) / c);
}

// 16-bit samples are read and written through memcpy: rows need not be aligned.
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }
// Reduces a 16-bit sample to 8 bits: v × 255 div 65535, which is v div 257.
inline uint8_t Scale16To8(uint16_t v) { return static_cast<uint8_t>(v / 257); }

// Walks `pixels` target pixels with the rotating mask bit: convert() for a
// pixel whose bit is set (it consumes a source pixel and moves the target on),
// skip() for the others (it only moves the target on). An all-set mask runs
// a loop without the bit test.
template <class Convert, class Skip>
inline void ForEachPixel(uint32_t pixels, uint8_t pixelMask, Convert&& convert, Skip&& skip) {
  if (pixelMask == 0xFF) {
    for (uint32_t i = 0; i < pixels; ++i) convert();
    return;
  }
  uint8_t bit = 0x80;
  for (uint32_t i = 0; i < pixels; ++i) {
    if (pixelMask & bit)
      convert();
    else
      skip();
    bit = static_cast<uint8_t>((bit >> 1) | (bit << 7));
  }
}

// Part of the family in rgb_converters.cpp.
void BuildGammaTable(std::array<uint8_t, 256>& table, float fileGamma, float screenGamma, uint8_t sourceBits,
                     uint8_t targetBits);
void ConvertRGBSameOrder(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertRGBSwapOrder(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertGrey(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertPackedBits(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertIndexed16To16(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertIndexed16ToPacked(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertIndexedPackedTo16(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);

// In cmyk_ycbcr_lab_converters.cpp.
void BuildYCbCrTables(TYCbCrTables& tables, const std::array<float, 3>& coefficients, bool photoYCC);
void ConvertCMYKToBGR(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertCMYKToRGB(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertLabToBGR(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertLabToRGB(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertYCbCrToBGR(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertYCbCrToRGB(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertPhotoYCCToBGR(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);
void ConvertPhotoYCCToRGB(const TRowContext&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);

}  // namespace zembo
