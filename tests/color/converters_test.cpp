// The row converters, driven through TColorManager::TransformRow. Every row
// lives in a vector of exactly the size the width and set-up imply, so the
// sanitizers see any byte read or written beyond it. Every test runs once
// per instruction set the processor has (Paths/<suite>.<test>/<set>), so the
// narrower vector paths are tested on a processor that has wider ones.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "color/color_manager.h"
#include "color/converters.h"
#include "color/instruction_set.h"

namespace zembo {
namespace {

using S = TSampleScheme;
using F = TSampleFlags;
using Bytes = std::vector<uint8_t>;

std::vector<TInstructionSet> ProcessorInstructionSets() {
  std::vector<TInstructionSet> sets;
  for (auto set : {TInstructionSet::isPortable, TInstructionSet::isSSSE3, TInstructionSet::isAVX2})
    if (set <= SupportedInstructionSet()) sets.push_back(set);
  return sets;
}

// Caps the converters at the test's instruction set for the test's length.
class ConverterPath : public testing::TestWithParam<TInstructionSet> {
 protected:
  void SetUp() override {
    previous_ = LimitInstructionSet(GetParam());
    ASSERT_EQ(ActiveInstructionSet(), GetParam());
  }
  void TearDown() override { LimitInstructionSet(previous_); }

 private:
  TInstructionSet previous_ = TInstructionSet::isAVX2;
};

std::string InstructionSetTestName(const testing::TestParamInfo<TInstructionSet>& info) {
  return InstructionSetName(info.param);
}

#define ZEMBO_CONVERTER_SUITE(Suite) \
  class Suite : public ConverterPath {}; \
  INSTANTIATE_TEST_SUITE_P(Paths, Suite, testing::ValuesIn(ProcessorInstructionSets()), InstructionSetTestName)

ZEMBO_CONVERTER_SUITE(ConverterRGB);
ZEMBO_CONVERTER_SUITE(ConverterGrey);
ZEMBO_CONVERTER_SUITE(ConverterPacked);
ZEMBO_CONVERTER_SUITE(ConverterIndexed);
ZEMBO_CONVERTER_SUITE(ConverterDepths);
ZEMBO_CONVERTER_SUITE(ConverterYCbCr);
ZEMBO_CONVERTER_SUITE(ConverterPhotoYCC);
ZEMBO_CONVERTER_SUITE(ConverterCMYK);
ZEMBO_CONVERTER_SUITE(ConverterLab);
ZEMBO_CONVERTER_SUITE(ConverterBounds);

// Converts `pixels` pixels from the planes (one plane: interleaved) into a
// target of `targetSize` bytes that starts filled with `fill`.
Bytes Convert(TColorManager& m, const std::vector<Bytes>& planes, size_t targetSize, uint32_t pixels,
          uint8_t mask = 0xFF, uint8_t fill = 0xEE) {
  std::vector<const void*> sources;
  for (const Bytes& plane : planes) sources.push_back(plane.data());
  Bytes target(targetSize, fill);
  m.TransformRow(sources, target.data(), pixels, mask);
  return target;
}

Bytes Convert(const TRowFormat& source, const TRowFormat& target, const std::vector<Bytes>& planes,
              size_t targetSize, uint32_t pixels, uint8_t mask = 0xFF, uint8_t fill = 0xEE) {
  TColorManager m;
  m.Configure(source, target);
  return Convert(m, planes, targetSize, pixels, mask, fill);
}

struct RowCase {
  const char* name;
  TRowFormat source;
  TRowFormat target;
  std::vector<Bytes> planes;
  uint32_t pixels;
  Bytes expected;
  uint8_t mask = 0xFF;
};

void CheckRows(const std::vector<RowCase>& cases) {
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Convert(c.source, c.target, c.planes, c.expected.size(), c.pixels, c.mask), c.expected);
  }
}

TEST_P(ConverterRGB, ScalingWideningSwappingAndGamma) {
  const TRowFormat rgb16{S::ssRGB, 16, 3}, bgr8{S::ssBGR, 8, 3};
  CheckRows({
      // 0xFFFF scales to 255, 0x0101 to 1, 0x0100 to 0.
      {"16 to 8", rgb16, bgr8, {{0xFF, 0xFF, 0x01, 0x01, 0x00, 0x01}}, 1, {0, 1, 255}},
      // High byte first: 0x12 0x34 is 0x1234, which scales to 18.
      {"16 to 8 swapped", {S::ssRGB, 16, 3, F::sfSwapBytes}, bgr8, {{0x12, 0x34, 0xFF, 0xFF, 0x01, 0x01}}, 1,
       {1, 255, 18}},
      {"8 to 16", {S::ssRGB, 8, 3}, {S::ssBGR, 16, 3}, {{0xFF, 0x80, 0x00}}, 1, {0x00, 0x00, 0x80, 0x80, 0xFF, 0xFF}},
      {"16 to 16 swapped", {S::ssRGB, 16, 3, F::sfSwapBytes}, {S::ssRGB, 16, 3}, {{0x12, 0x34, 0, 1, 2, 3}}, 1,
       {0x34, 0x12, 1, 0, 3, 2}},
      {"16 to 16 reordered", {S::ssBGR, 16, 3}, {S::ssRGB, 16, 3}, {{1, 2, 3, 4, 5, 6}}, 1, {5, 6, 3, 4, 1, 2}},
      {"8 to 8 gamma", {S::ssRGB, 8, 3}, {S::ssRGB, 8, 3, F::sfGamma}, {{0, 1, 128}}, 1, {0, 21, 186}},
      {"8 to 16 gamma", {S::ssRGB, 8, 3}, {S::ssRGB, 16, 3, F::sfGamma}, {{1, 0, 0}}, 1, {21, 21, 0, 0, 0, 0}},
      {"16 to 16 never gamma", {S::ssRGB, 16, 3}, {S::ssRGB, 16, 3, F::sfGamma}, {{0, 0x80, 0, 0, 0, 0}}, 1,
       {0, 0x80, 0, 0, 0, 0}},
      // Alpha: dropped, left alone, copied; scaled but never gamma-corrected.
      {"RGBA to BGR", {S::ssRGBA, 8, 4}, {S::ssBGR, 8, 3}, {{1, 2, 3, 4, 5, 6, 7, 8}}, 2, {3, 2, 1, 7, 6, 5}},
      {"RGB to BGRA", {S::ssRGB, 8, 3}, {S::ssBGRA, 8, 4}, {{1, 2, 3, 4, 5, 6}}, 2, {3, 2, 1, 0xEE, 6, 5, 4, 0xEE}},
      {"RGBA to BGRA", {S::ssRGBA, 8, 4}, {S::ssBGRA, 8, 4}, {{1, 2, 3, 4, 5, 6, 7, 8}}, 2, {3, 2, 1, 4, 7, 6, 5, 8}},
      {"BGRA to BGRA", {S::ssBGRA, 8, 4}, {S::ssBGRA, 8, 4}, {{1, 2, 3, 4, 5, 6, 7, 8}}, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"RGBA16 to BGRA8 gamma",
       {S::ssRGBA, 16, 4}, {S::ssBGRA, 8, 4, F::sfGamma},
       {{0x80, 0x80, 0, 0, 0, 0, 0x80, 0x80}},
       1,
       {0, 0, 186, 128}},
      {"RGBA8 to BGRA16 swapped",
       {S::ssRGBA, 8, 4, F::sfSwapBytes}, {S::ssBGRA, 16, 4},
       {{0x12, 0, 0, 0x34}},
       1,
       {0, 0, 0, 0, 0x12, 0x12, 0x34, 0x34}},
  });
}

TEST_P(ConverterRGB, PlanesInSchemeOrder) {
  CheckRows({
      {"RGB planes to BGR", {S::ssRGB, 8, 3}, {S::ssBGR, 8, 3}, {{1, 4}, {2, 5}, {3, 6}}, 2, {3, 2, 1, 6, 5, 4}},
      {"BGR planes to BGR", {S::ssBGR, 8, 3}, {S::ssBGR, 8, 3}, {{1, 4}, {2, 5}, {3, 6}}, 2, {1, 2, 3, 4, 5, 6}},
      {"RGBA planes to BGRA",
       {S::ssRGBA, 8, 4}, {S::ssBGRA, 8, 4},
       {{1}, {2}, {3}, {9}},
       1,
       {3, 2, 1, 9}},
      // Without an alpha plane the target's alpha is left as it is.
      {"RGBA three planes to BGRA", {S::ssRGBA, 8, 4}, {S::ssBGRA, 8, 4}, {{1}, {2}, {3}}, 1, {3, 2, 1, 0xEE}},
      {"RGB 16-bit planes", {S::ssRGB, 16, 3}, {S::ssBGR, 8, 3}, {{0xFF, 0xFF}, {0, 0}, {1, 1}}, 1, {1, 0, 255}},
      // Two planes are not enough for three colours: nothing is written.
      {"two planes", {S::ssRGB, 8, 3}, {S::ssBGR, 8, 3}, {{1}, {2}}, 1, {0xEE, 0xEE, 0xEE}},
  });
}

// The whole-row paths (copies and byte exchanges) against the byte rule,
// for every width up to a few words, with rows of exact size.
TEST_P(ConverterRGB, WholeRowPathsAtEveryWidth) {
  for (uint32_t pixels = 1; pixels <= 40; ++pixels) {
    for (unsigned step : {3u, 4u}) {
      SCOPED_TRACE(testing::Message() << pixels << " pixels of " << step);
      Bytes source(pixels * step);
      for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
      Bytes swapped = source;
      for (size_t p = 0; p < pixels; ++p) std::swap(swapped[p * step], swapped[p * step + 2]);
      const S rgb = step == 3 ? S::ssRGB : S::ssRGBA;
      const S bgr = step == 3 ? S::ssBGR : S::ssBGRA;
      EXPECT_EQ(Convert({rgb, 8, step}, {bgr, 8, step}, {source}, source.size(), pixels), swapped);
      EXPECT_EQ(Convert({bgr, 8, step}, {bgr, 8, step}, {source}, source.size(), pixels), source);
      // A mask with all bits but one set takes the per-pixel loop.
      Bytes masked = Convert({rgb, 8, step}, {bgr, 8, step}, {source}, source.size(), pixels, 0xFE);
      if (pixels < 8) {
        EXPECT_EQ(masked, swapped);
      }
    }
  }
}

// 16-bit rows into 8-bit rows of the same layout, long enough for the
// chunked path, against the rule: each sample v becomes v × 255 div 65535.
TEST_P(ConverterRGB, SixteenToEightWholeRows) {
  const uint32_t pixels = 300;
  for (unsigned step : {3u, 4u}) {
    for (bool swap : {false, true}) {
      for (bool exchange : {false, true}) {
        SCOPED_TRACE(testing::Message() << step << (swap ? " swapped" : "") << (exchange ? " exchanged" : ""));
        Bytes source(2 * step * pixels);
        uint32_t seed = 7;
        for (auto& b : source) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        Bytes expected(step * pixels);
        for (size_t i = 0; i < expected.size(); ++i) {
          const unsigned v = swap ? source[2 * i] << 8 | source[2 * i + 1] : source[2 * i + 1] << 8 | source[2 * i];
          const size_t k = i % step;
          const size_t to = exchange && k != 3 ? i - k + (2 - k) : i;
          expected[to] = static_cast<uint8_t>(v * 255 / 65535);
        }
        const S from = step == 3 ? S::ssRGB : S::ssRGBA;
        const S to = exchange ? (step == 3 ? S::ssBGR : S::ssBGRA) : from;
        EXPECT_EQ(
            Convert({from, 16, step, swap ? F::sfSwapBytes : F{}}, {to, 8, step}, {source}, expected.size(), pixels),
            expected);
      }
    }
  }
}

TEST_P(ConverterRGB, MaskSkipsTargetPixelsWithoutConsumingSource) {
  // Pixels 1 and 3 of 4 (mask 0x55) take source pixels 0 and 1.
  CheckRows({
      {"0x55", {S::ssRGB, 8, 3}, {S::ssBGR, 8, 3}, {{1, 2, 3, 4, 5, 6}}, 4,
       {0xEE, 0xEE, 0xEE, 3, 2, 1, 0xEE, 0xEE, 0xEE, 6, 5, 4}, 0x55},
      // The walking bit comes back to 0x80 at pixel 8.
      {"pixel 8", {S::ssRGB, 8, 3}, {S::ssRGB, 8, 3}, {{1, 2, 3, 4, 5, 6}}, 9,
       {1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 4, 5, 6},
       0x80},
  });
}

TEST_P(ConverterGrey, EightAndSixteenBits) {
  CheckRows({
      {"grey alpha 8 to 8", {S::ssGreyAlpha, 8, 2}, {S::ssGrey, 8, 1}, {{10, 1, 20, 2, 30, 3}}, 3, {10, 20, 30}},
      {"grey 16 to 8 swapped", {S::ssGrey, 16, 1, F::sfSwapBytes}, {S::ssGrey, 8, 1}, {{0x12, 0x34, 0xFF, 0xFF}}, 2,
       {18, 255}},
      {"grey 16 to 8", {S::ssGrey, 16, 1}, {S::ssGrey, 8, 1}, {{0x00, 0x01, 0x01, 0x01}}, 2, {0, 1}},
      {"grey 8 to 16", {S::ssGrey, 8, 1}, {S::ssGrey, 16, 1}, {{0x80, 0xFF}}, 2, {0x80, 0x80, 0xFF, 0xFF}},
      {"grey 16 to 16 swapped", {S::ssGrey, 16, 1, F::sfSwapBytes}, {S::ssGrey, 16, 1}, {{1, 2}}, 1, {2, 1}},
      {"grey alpha 16 to 16", {S::ssGreyAlpha, 16, 2}, {S::ssGrey, 16, 1}, {{1, 2, 3, 4, 5, 6, 7, 8}}, 2, {1, 2, 5, 6}},
      {"grey alpha mask", {S::ssGreyAlpha, 8, 2}, {S::ssGrey, 8, 1}, {{10, 1, 20, 2}}, 3, {0xEE, 10, 20}, 0x60},
  });
}

TEST_P(ConverterPacked, RepackerDepthsAndMasks) {
  const TRowFormat palette4{S::ssPalette, 4, 1}, palette8{S::ssPalette, 8, 1};
  CheckRows({
      {"4 to 8", palette4, palette8, {{0x12, 0x34}}, 4, {0x11, 0x22, 0x33, 0x44}},
      {"4 to 8 mask 0x55", palette4, palette8, {{0x12}}, 4, {0xEE, 0x11, 0xEE, 0x22}, 0x55},
      // Equal depths copy whole bytes, the unused low bits of the last included.
      {"copy", {S::ssGrey, 1, 1}, {S::ssGrey, 1, 1}, {{0xA5, 0x0F}}, 10, {0xA5, 0x0F}},
      {"8 to 1", {S::ssGrey, 8, 1}, {S::ssGrey, 1, 1}, {{255, 254, 0, 255, 1, 255, 128, 255, 255}}, 9, {0x95, 0xEE}},
      {"2 to 4", {S::ssPalette, 2, 1}, {S::ssPalette, 4, 1}, {{0x1B}}, 4, {0x05, 0xAF}},
      {"8 to 2", {S::ssGrey, 8, 1}, {S::ssGrey, 2, 1}, {{0, 85, 170, 255, 84}}, 5, {0x1B, 0x2E}},
      // Skipped pixels keep their bits of the target byte.
      {"1 to 1 masked", {S::ssGrey, 1, 1}, {S::ssGrey, 1, 1}, {{0x00}}, 8, {0xAA}, 0x55},
      {"1 to 4 masked", {S::ssGrey, 1, 1}, {S::ssGrey, 4, 1}, {{0xC0}}, 3, {0xEF, 0xFE}, 0x60},
  });
}

TEST_P(ConverterPacked, OneBitToEightAtEveryWidth) {
  const Bytes bits = {0xB5, 0x3C, 0xFF};
  for (uint32_t pixels = 1; pixels <= 24; ++pixels) {
    SCOPED_TRACE(pixels);
    Bytes source(bits.begin(), bits.begin() + (pixels + 7) / 8);
    Bytes expected(pixels);
    for (uint32_t p = 0; p < pixels; ++p) expected[p] = (bits[p / 8] & (0x80 >> (p % 8))) ? 255 : 0;
    EXPECT_EQ(Convert({S::ssGrey, 1, 1}, {S::ssGrey, 8, 1}, {source}, pixels, pixels), expected);
  }
}

TEST_P(ConverterIndexed, SixteenBitIndices) {
  Bytes ten;
  for (uint16_t v : {0xFFFF, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF}) {
    ten.push_back(static_cast<uint8_t>(v));
    ten.push_back(static_cast<uint8_t>(v >> 8));
  }
  CheckRows({
      // Ten pixels: the first byte whole, the top two bits of the second.
      {"16 to 1", {S::ssPalette, 16, 1}, {S::ssPalette, 1, 1}, {ten}, 10, {0xB1, 0xC0 | (0xEE & 0x3F)}},
      {"16 to 4 swapped", {S::ssPalette, 16, 1, F::sfSwapBytes}, {S::ssPalette, 4, 1}, {{0x12, 0x34, 0xFF, 0xFF}}, 2,
       {0x1F}},
      {"16 to 16", {S::ssPalette, 16, 1}, {S::ssPalette, 16, 1}, {{1, 2, 3, 4}}, 2, {1, 2, 3, 4}},
      {"16 to 16 swapped", {S::ssPalette, 16, 1, F::sfSwapBytes}, {S::ssPalette, 16, 1}, {{1, 2, 3, 4}}, 2,
       {2, 1, 4, 3}},
      {"16 to 16 masked", {S::ssPalette, 16, 1}, {S::ssPalette, 16, 1}, {{1, 2}}, 2, {0xEE, 0xEE, 1, 2}, 0x40},
      {"2 to 16", {S::ssPalette, 2, 1}, {S::ssPalette, 16, 1}, {{0x1B}}, 4, {0, 0, 0x55, 0x55, 0xAA, 0xAA, 0xFF, 0xFF}},
      {"1 to 16 masked", {S::ssPalette, 1, 1}, {S::ssPalette, 16, 1}, {{0x80}}, 2, {0xEE, 0xEE, 0xFF, 0xFF}, 0x40},
  });
}

TEST_P(ConverterDepths, UnhandledDepthsWriteNothing) {
  CheckRows({
      {"RGB 12 bits", {S::ssRGB, 12, 3}, {S::ssBGR, 8, 3}, {{1, 2, 3, 4, 5}}, 1, {0xEE, 0xEE, 0xEE}},
      {"RGB to 5 bits", {S::ssRGB, 8, 3}, {S::ssBGR, 5, 3}, {{1, 2, 3}}, 1, {0xEE, 0xEE}},
      {"packed 3 bits", {S::ssPalette, 3, 1}, {S::ssPalette, 8, 1}, {{0xFF}}, 2, {0xEE, 0xEE}},
      {"packed equal 3 bits", {S::ssGrey, 3, 1}, {S::ssGrey, 3, 1}, {{0xFF}}, 2, {0xEE}},
      {"indexed 16 to 3", {S::ssPalette, 16, 1}, {S::ssPalette, 3, 1}, {{1, 2}}, 1, {0xEE}},
      {"grey 12 to 16", {S::ssGrey, 12, 1}, {S::ssGrey, 16, 1}, {{1, 2}}, 1, {0xEE, 0xEE}},
      {"CMYK 4 bits", {S::ssCMYK, 4, 4}, {S::ssBGR, 8, 3}, {{1, 2}}, 1, {0xEE, 0xEE, 0xEE}},
      {"YCbCr to 12 bits", {S::ssYCbCr, 8, 3}, {S::ssBGR, 12, 3}, {{1, 2, 3}}, 1, {0xEE, 0xEE, 0xEE}},
      {"Lab 1 bit", {S::ssLab, 1, 3}, {S::ssBGR, 8, 3}, {{1}}, 1, {0xEE, 0xEE, 0xEE}},
  });
}

TEST_P(ConverterYCbCr, SampleValuesAndLayouts) {
  const TRowFormat ycc{S::ssYCbCr, 8, 3}, bgr{S::ssBGR, 8, 3};
  CheckRows({
      {"grey", ycc, bgr, {{128, 128, 128}}, 1, {128, 128, 128}},
      {"colour", ycc, bgr, {{100, 50, 200}}, 1, {0, 76, 201}},
      {"red clamps high", ycc, bgr, {{255, 128, 255}}, 1, {255 - 0, 255 - 91, 255}},
      {"red clamps low", ycc, bgr, {{0, 128, 0}}, 1, {0, 91, 0}},
      {"RGB order", {S::ssYCbCr, 8, 3}, {S::ssRGB, 8, 3}, {{100, 50, 200}}, 1, {201, 76, 0}},
      {"RGBA target", {S::ssYCbCr, 8, 3}, {S::ssRGBA, 8, 4}, {{100, 50, 200, 128, 128, 128}}, 2,
       {201, 76, 0, 0xEE, 128, 128, 128, 0xEE}},
      {"planes", ycc, bgr, {{100, 128}, {50, 128}, {200, 128}}, 2, {0, 76, 201, 128, 128, 128}},
      {"16 to 8 swapped", {S::ssYCbCr, 16, 3, F::sfSwapBytes}, {S::ssBGR, 8, 3}, {{100, 100, 50, 50, 200, 200}}, 1,
       {0, 76, 201}},
      {"8 to 16", {S::ssYCbCr, 8, 3}, {S::ssBGR, 16, 3}, {{100, 50, 200}}, 1, {0, 0, 76, 76, 201, 201}},
      {"16 to 16", {S::ssYCbCr, 16, 3}, {S::ssBGR, 16, 3}, {{100, 100, 50, 50, 200, 200}}, 1, {0, 0, 76, 76, 201, 201}},
      {"mask", ycc, bgr, {{100, 50, 200}}, 2, {0xEE, 0xEE, 0xEE, 0, 76, 201}, 0x40},
  });
}

// Whole interleaved rows may go through a block path; planes always take
// the per-pixel path. Both must agree at every width, for the default
// weights, for Photo YCC and for weights that keep the lookup tables.
TEST_P(ConverterYCbCr, InterleavedRowsMatchPlanes) {
  const std::vector<float> weightSets[] = {{0.299f, 0.587f, 0.114f}, {0.0f, 0.9f, 0.1f}, {0.2126f, 0.7152f, 0.0722f}};
  for (S scheme : {S::ssYCbCr, S::ssPhotoYCC}) {
    for (const auto& weights : weightSets) {
      for (S target : {S::ssBGR, S::ssRGB}) {
        TColorManager m;
        m.ConfigureYCbCr(weights, 1, 1);
        m.Configure({scheme, 8, 3}, {target, 8, 3});
        uint32_t seed = 99;
        for (uint32_t pixels = 1; pixels <= 70; ++pixels) {
          SCOPED_TRACE(testing::Message() << static_cast<int>(scheme) << " " << weights[0] << " " << pixels);
          Bytes interleaved(3 * pixels);
          for (auto& b : interleaved) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
          std::vector<Bytes> planes(3, Bytes(pixels));
          for (size_t i = 0; i < interleaved.size(); ++i) planes[i % 3][i / 3] = interleaved[i];
          ASSERT_EQ(Convert(m, {interleaved}, 3 * pixels, pixels), Convert(m, planes, 3 * pixels, pixels));
        }
      }
    }
  }
}

TEST_P(ConverterYCbCr, NewWeightsTakeEffectAtTheNextSelection) {
  TColorManager m;
  m.Configure({S::ssYCbCr, 8, 3}, {S::ssRGB, 8, 3});
  const Bytes pixel = {100, 128, 200};
  EXPECT_EQ(Convert(m, {pixel}, 3, 1)[0], 201);
  const float weights[] = {0.5f, 0.25f, 0.25f};
  m.ConfigureYCbCr(weights, 1, 1);
  EXPECT_EQ(Convert(m, {pixel}, 3, 1)[0], 201);  // no change of set-up, no new tables
  m.SetTargetScheme(S::ssBGR);
  // Cr-to-red is now 2 − 2 × 0.5 = 1: red = 100 + 72.
  EXPECT_EQ(Convert(m, {pixel}, 3, 1)[2], 172);
}

TEST_P(ConverterPhotoYCC, SampleValues) {
  CheckRows({
      // The chroma offsets are 156 for Cb and 137 for Cr.
      {"neutral", {S::ssPhotoYCC, 8, 3}, {S::ssBGR, 8, 3}, {{100, 156, 137}}, 1, {100, 100, 100}},
      {"colour", {S::ssPhotoYCC, 8, 3}, {S::ssRGB, 8, 3}, {{100, 200, 200}}, 1, {188, 40, 178}},
      // 16 bits to 16 bits: 1.3584 × 32768 = 44512.05 in every channel.
      {"16 to 16 neutral", {S::ssPhotoYCC, 16, 3}, {S::ssBGR, 16, 3}, {{0x00, 0x80, 0x9C, 0x9C, 0x89, 0x89}}, 1,
       {0xE0, 0xAD, 0xE0, 0xAD, 0xE0, 0xAD}},
      {"16 to 16 clamps", {S::ssPhotoYCC, 16, 3}, {S::ssBGR, 16, 3}, {{0xFF, 0xFF, 0xFF, 0xFF, 0x89, 0x89}}, 1,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  });
}

TEST_P(ConverterCMYK, SampleValuesAndLayouts) {
  const TRowFormat cmyk{S::ssCMYK, 8, 4}, rgb{S::ssRGB, 8, 3};
  CheckRows({
      {"black ink", cmyk, rgb, {{0, 0, 0, 255}}, 1, {0, 0, 0}},
      {"no ink", cmyk, rgb, {{0, 0, 0, 0}}, 1, {255, 255, 255}},
      {"cyan", cmyk, rgb, {{255, 0, 0, 0}}, 1, {0, 255, 255}},
      {"mixed", cmyk, rgb, {{100, 50, 0, 30}}, 1, {136, 180, 225}},
      {"BGR order", {S::ssCMYK, 8, 4}, {S::ssBGR, 8, 3}, {{100, 50, 0, 30}}, 1, {225, 180, 136}},
      {"four planes", cmyk, rgb, {{100}, {50}, {0}, {30}}, 1, {136, 180, 225}},
      {"two pointers read interleaved", cmyk, rgb, {{100, 50, 0, 30}, {9}}, 1, {136, 180, 225}},
      {"8 to 16", {S::ssCMYK, 8, 4}, {S::ssRGB, 16, 3}, {{255, 0, 0, 0}}, 1, {0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"16 to 8", {S::ssCMYK, 16, 4}, {S::ssRGB, 8, 3}, {{0xFF, 0xFF, 0, 0, 0, 0, 0, 0}}, 1, {0, 255, 255}},
      // High byte first: cyan 0xFF00 leaves red 1 (low byte first it would be 255).
      {"16 to 8 swapped", {S::ssCMYK, 16, 4, F::sfSwapBytes}, {S::ssRGB, 8, 3}, {{0xFF, 0x00, 0, 0, 0, 0, 0, 0}}, 1,
       {1, 255, 255}},
      {"16 to 16", {S::ssCMYK, 16, 4}, {S::ssRGB, 16, 3}, {{0x00, 0x01, 0, 0, 0, 0, 0, 0}}, 1,
       {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"BGRA target", {S::ssCMYK, 8, 4}, {S::ssBGRA, 8, 4}, {{0, 0, 0, 0}}, 1, {255, 255, 255, 0xEE}},
  });
}

// As for YCbCr: interleaved rows (block path) against four planes, and
// both against the rule, at every width.
TEST_P(ConverterCMYK, InterleavedRowsMatchPlanesAndTheRule) {
  for (S target : {S::ssBGR, S::ssRGB}) {
    TColorManager m;
    m.Configure({S::ssCMYK, 8, 4}, {target, 8, 3});
    uint32_t seed = 5;
    for (uint32_t pixels = 1; pixels <= 70; ++pixels) {
      SCOPED_TRACE(pixels);
      Bytes interleaved(4 * pixels);
      for (auto& b : interleaved) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
      std::vector<Bytes> planes(4, Bytes(pixels));
      for (size_t i = 0; i < interleaved.size(); ++i) planes[i % 4][i / 4] = interleaved[i];
      Bytes expected(3 * pixels);
      for (size_t p = 0; p < pixels; ++p) {
        const unsigned k = interleaved[4 * p + 3];
        for (unsigned ink = 0; ink < 3; ++ink) {
          const unsigned x = interleaved[4 * p + ink];
          const unsigned to = target == S::ssRGB ? ink : 2 - ink;
          expected[3 * p + to] = static_cast<uint8_t>(255 - (x - x * k / 255 + k));
        }
      }
      ASSERT_EQ(Convert(m, {interleaved}, 3 * pixels, pixels), expected);
      ASSERT_EQ(Convert(m, planes, 3 * pixels, pixels), expected);
    }
  }
}

// L*a*b* (D65 white) into sRGB, encoded with the sRGB transfer curve: a
// grey of L* 50 is 119.
TEST_P(ConverterLab, SRGBCurveAndEncodings) {
  const F scaled = F::sfLabScaledL | F::sfLabOffsetAB;
  const TRowFormat lab{S::ssLab, 8, 3}, labScaled{S::ssLab, 8, 3, scaled}, rgb{S::ssRGB, 8, 3};
  CheckRows({
      {"white", labScaled, rgb, {{255, 128, 128}}, 1, {255, 255, 255}},
      {"mid grey", labScaled, rgb, {{128, 128, 128}}, 1, {119, 119, 119}},
      {"dark grey on the linear part of the curve", labScaled, rgb, {{10, 128, 128}}, 1, {14, 14, 14}},
      {"black", labScaled, rgb, {{0, 128, 128}}, 1, {0, 0, 0}},
      // Either side of L* 8, where lightness leaves its linear segment.
      {"L 7", lab, rgb, {{7, 100, 0}}, 1, {117, 0, 27}},
      {"L 8", lab, rgb, {{8, 100, 0}}, 1, {120, 0, 29}},
      {"scaled 20", {S::ssLab, 8, 3, F::sfLabScaledL}, {S::ssRGB, 8, 3}, {{20, 100, 0}}, 1, {120, 0, 28}},
      {"scaled 21", {S::ssLab, 8, 3, F::sfLabScaledL}, {S::ssRGB, 8, 3}, {{21, 100, 0}}, 1, {121, 0, 29}},
      // Signed a* and b*: bytes 0xD8 and 0x3C are -40 and 60.
      {"signed chroma", lab, rgb, {{50, 0xD8, 0x3C}}, 1, {73, 134, 0}},
      {"offset chroma", {S::ssLab, 8, 3, F::sfLabOffsetAB}, {S::ssBGR, 8, 3}, {{50, 88, 188}}, 1, {0, 134, 73}},
      {"planes", lab, rgb, {{50}, {0xD8}, {0x3C}}, 1, {73, 134, 0}},
      {"to 16 bits", {S::ssLab, 8, 3, scaled}, {S::ssRGB, 16, 3}, {{128, 128, 128}}, 1, {119, 119, 119, 119, 119, 119}},
      // 16-bit samples: L over 257, signed a* and b* over 256.
      {"16-bit signed", {S::ssLab, 16, 3}, {S::ssRGB, 8, 3}, {{0x32, 0x32, 0x00, 0xD8, 0x00, 0x3C}}, 1, {73, 134, 0}},
      {"16-bit scaled", {S::ssLab, 16, 3, scaled | F::sfSwapBytes}, rgb, {{0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80}}, 1,
       {255, 255, 255}},
  });
}

// Every converter at every width up to two bytes of pixels and with a few
// masks, on rows of exactly the size the set-up implies: the sanitizers
// report any access beyond them.
TEST_P(ConverterBounds, RowsOfExactSize) {
  struct Layout {
    TRowFormat source;
    unsigned planes;
    TRowFormat target;
  };
  const Layout layouts[] = {
      {{S::ssRGB, 8, 3}, 1, {S::ssBGR, 8, 3}},
      {{S::ssRGBA, 8, 4}, 1, {S::ssBGRA, 8, 4}},
      {{S::ssRGB, 8, 3}, 1, {S::ssBGRA, 8, 4}},
      {{S::ssRGBA, 16, 4, F::sfSwapBytes}, 4, {S::ssBGRA, 16, 4}},
      {{S::ssBGR, 16, 3}, 1, {S::ssBGR, 8, 3}},
      {{S::ssRGB, 8, 3}, 3, {S::ssRGBA, 16, 4}},
      {{S::ssGreyAlpha, 16, 2}, 1, {S::ssGrey, 8, 1}},
      {{S::ssGrey, 8, 1}, 1, {S::ssGrey, 16, 1}},
      {{S::ssGrey, 1, 1}, 1, {S::ssGrey, 8, 1}},
      {{S::ssGrey, 2, 1}, 1, {S::ssGrey, 8, 1}},
      {{S::ssPalette, 4, 1}, 1, {S::ssPalette, 1, 1}},
      {{S::ssPalette, 8, 1}, 1, {S::ssPalette, 2, 1}},
      {{S::ssPalette, 1, 1}, 1, {S::ssPalette, 1, 1}},
      {{S::ssPalette, 16, 1}, 1, {S::ssPalette, 4, 1}},
      {{S::ssPalette, 2, 1}, 1, {S::ssPalette, 16, 1}},
      {{S::ssPalette, 16, 1}, 1, {S::ssPalette, 16, 1}},
      {{S::ssCMYK, 8, 4}, 1, {S::ssBGRA, 8, 4}},
      {{S::ssCMYK, 16, 4}, 4, {S::ssRGB, 16, 3}},
      {{S::ssYCbCr, 8, 3}, 1, {S::ssBGR, 8, 3}},
      {{S::ssYCbCr, 16, 3}, 3, {S::ssRGBA, 16, 4}},
      {{S::ssPhotoYCC, 16, 3}, 1, {S::ssBGR, 16, 3}},
      {{S::ssLab, 8, 3}, 3, {S::ssBGR, 8, 3}},
      {{S::ssLab, 16, 3}, 1, {S::ssRGBA, 8, 4}},
  };
  for (const Layout& l : layouts) {
    TColorManager m;
    m.Configure(l.source, l.target);
    for (uint32_t pixels = 1; pixels <= 17; ++pixels) {
      for (uint8_t mask : {0xFF, 0x55, 0x01, 0x00}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(l.source.scheme) << "/" << l.source.bits << " "
                                        << pixels << " pixels, mask " << static_cast<int>(mask));
        const size_t planeSamples = l.planes > 1 ? 1 : l.source.samples;
        std::vector<Bytes> planes(l.planes, Bytes((pixels * planeSamples * l.source.bits + 7) / 8, 0x5A));
        const size_t targetSize = (pixels * l.target.samples * l.target.bits + 7) / 8;
        Convert(m, planes, targetSize, pixels, mask);
      }
    }
  }
}

TEST(InstructionSet, CapNeverExceedsTheProcessor) {
  const TInstructionSet supported = SupportedInstructionSet();
  const TInstructionSet previous = LimitInstructionSet(TInstructionSet::isPortable);
  EXPECT_EQ(ActiveInstructionSet(), TInstructionSet::isPortable);
  EXPECT_EQ(LimitInstructionSet(TInstructionSet::isAVX2), TInstructionSet::isPortable);
  EXPECT_EQ(ActiveInstructionSet(), supported);
  LimitInstructionSet(previous);
}

}  // namespace
}  // namespace zembo

namespace zembo {
namespace {

// Weights read from a file may be anything: huge, infinite, zero (a division
// by the green weight) or not a number. The tables are still built without
// a product converted out of range (the sanitizer's check), and hold the
// bound that saturates every pixel.
TEST(YCbCrTables, WeightsFromADamagedFileStayInRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::array<float, 3> weights[] = {
      {2.5e35f, 0.587f, 0.114f}, {-2.5e35f, 0.587f, 0.114f}, {0.299f, 0.0f, 0.114f},
      {inf, 0.587f, -inf},       {0.299f, std::numeric_limits<float>::quiet_NaN(), 0.114f}};
  for (const auto& w : weights) {
    TYCbCrTables tables{};
    BuildYCbCrTables(tables, w, false);
    for (const auto& row : tables.lookup)
      for (int32_t v : row) EXPECT_LE(std::abs(int64_t{v}), int64_t{1} << 24);
  }
}

}  // namespace
}  // namespace zembo
