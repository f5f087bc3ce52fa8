#include "compression/thunder.h"

#include <gtest/gtest.h>

#include <string>

#include "support/bytes.h"
#include "support/decode_block.h"
#include "support/reference_image.h"
#include "support/tiff_strips.h"

namespace zembo {
namespace {

using testing::Bytes;

Bytes Decode(uint32_t rowWidth, const Bytes& packed, int32_t outputCount) {
  TThunderDecoder decoder(rowWidth);
  return testing::DecodeOnce(decoder, packed, outputCount);
}

TEST(ThunderDecoder, DecodesRunsAndDeltas) {
  struct Case {
    const char* name;
    uint32_t rowWidth;
    Bytes packed;
    int32_t outputCount;
    Bytes expected;
  };
  const Case cases[] = {
      {"a raw pixel and a run of it", 4, {0xC5, 0x03}, 2, {0x55, 0x55}},
      {"a run from an odd pixel", 6, {0xC5, 0xC7, 0x04}, 3, {0x57, 0x77, 0x77}},
      {"a run of odd length", 4, {0xC5, 0x02}, 2, {0x55, 0x50}},
      // 0x4F: the fields 0, 3, 3: last, last - 1, last - 2.
      {"2-bit deltas", 4, {0xC5, 0x4F}, 2, {0x55, 0x43}},
      {"2-bit delta 2 puts no pixel", 4, {0xC5, 0x61}, 2, {0x55, 0x60}},
      // 0x8B: the fields 1 and 3; 0xA6: the field 4 (skipped) and -2.
      {"3-bit deltas", 4, {0xC5, 0x8B, 0xA6}, 2, {0x56, 0x97}},
      {"differences wrap within 4 bits", 2, {0xC0, 0x7F}, 1, {0x0F}},
      // Rows of 3 pixels: each starts on a byte, with the last pixel 0.
      {"rows start on a byte and from 0", 3, {0xC5, 0x02, 0x4C}, 4, {0x55, 0x50, 0x0F, 0xF0}},
      {"a run longer than the row is cut", 2, {0xC5, 0x3F, 0xC1}, 2, {0x55, 0x10}},
      {"rows beyond the output are not written", 2, {0xC5, 0x01, 0xC2, 0x01}, 1, {0x55}},
      {"data that ends early leaves the rest", 4, {0xC5}, 2, {0x50, 0xEE}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.rowWidth, c.packed, c.outputCount), c.expected) << c.name;
}

TEST(ThunderDecoder, DecodesARealScanAsPeersDo) {
  // The peers stop at row 320, where the file's data runs short; they show
  // 0 as black, the file's own 1-bit copy of the scan as white. They also
  // leave out a run that ends exactly at the end of its row (this file ends
  // many rows so), so the last 64 pixels of each row are not compared.
  const testing::TiffStrips tiff = testing::ReadTiffStrips(testing::SamplePath("tiff/text_thunderscan.tif"));
  const testing::RgbaImage reference = testing::ReadPng(testing::SamplePath("tiff/text_thunderscan.tif.ref.png"));
  const uint32_t width = tiff.Field(256), height = tiff.Field(257), rowsPerStrip = tiff.Field(278, height);
  ASSERT_EQ(reference.width, static_cast<int>(width));
  const size_t rowBytes = (width + 1) / 2;
  TThunderDecoder decoder(width);
  size_t wrong = 0, rowsCompared = 0;
  for (size_t s = 0; s < tiff.strips.size(); ++s) {
    const uint32_t firstRow = static_cast<uint32_t>(s) * rowsPerStrip;
    const uint32_t rows = std::min(rowsPerStrip, height - firstRow);
    Bytes output(rows * rowBytes);
    const uint8_t* source = tiff.strips[s].data();
    uint8_t* dest = output.data();
    decoder.DecodeBlock(source, dest, static_cast<int32_t>(tiff.strips[s].size()), static_cast<int32_t>(output.size()));
    for (uint32_t y = 0; y < rows && firstRow + y < 320; ++y, ++rowsCompared)
      for (uint32_t x = 0; x < width - 64; ++x) {
        const int v = (output[y * rowBytes + x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
        wrong += reference.pixels[4 * (size_t{firstRow + y} * width + x)] != v * 17;
      }
  }
  EXPECT_EQ(rowsCompared, 320u);
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace zembo
