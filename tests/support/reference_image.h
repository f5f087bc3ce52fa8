// Test support: reference decodes (PNG files made by peer tools) read with
// libpng, and comparison of a bitmap against them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zembo {
class TBitmap;
}

namespace zembo::testing {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // R, G, B, A per pixel, rows top-down
};

// Reads any PNG as 8-bit RGBA; fails the test (and answers an empty image) when it cannot.
RgbaImage ReadPng(const std::string& path);
RgbaImage ReadPngBytes(const std::vector<uint8_t>& bytes);
// The bitmap's pixels as RGBA (alpha 255 unless the bitmap holds real alpha).
RgbaImage ToRgba(const TBitmap& bitmap);

struct ImageDifference {
  bool sameSize = false;
  int maxChannelDifference = 0;  // over R, G, B (and A when compareAlpha)
  double meanDifference = 0;     // mean over all compared channels
};
ImageDifference Compare(const RgbaImage& actual, const RgbaImage& expected, bool compareAlpha);

// Paths of the sample files copied into tests/fixtures/samples.
std::string SamplePath(const std::string& relative);
std::string FixturePath(const std::string& relative);

}  // namespace zembo::testing
