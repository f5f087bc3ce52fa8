/*
 * Puts PNG files and bitmaps into one RGBA byte layout so that a test can measure how far a decode
 * strays from a reference. ReadPng loads a file and hands its bytes to ReadPngBytes, where libpng
 * converts any PNG to 8-bit RGBA. ToRgba copies a bitmap into the same layout, and Compare walks
 * both byte arrays channel by channel. Read failures are non-fatal test failures and answer an
 * empty image.
 */
#include "support/reference_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/bitmap.h"

namespace zembo::testing {

RgbaImage ReadPngBytes(const std::vector<uint8_t>& bytes) {
  RgbaImage out;
  png_image image;
  // libpng's simplified API expects a zeroed struct with its version set before reading begins.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    ADD_FAILURE() << "libpng cannot read the PNG: " << image.message;
    return out;
  }
  // Setting the format after the header is read makes libpng convert any colour type to 8-bit
  // RGBA, so PNG_IMAGE_SIZE gives width*height*4 (3x2 gives 24 bytes).
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 means packed rows of width*4 bytes; on failure the half-filled image is dropped.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng cannot decode the PNG: " << image.message;
    return RgbaImage{};
  }
  return out;
}

RgbaImage ReadPng(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ReadPngBytes(bytes);
}

RgbaImage ToRgba(const TBitmap& bitmap) {
  RgbaImage out;
  out.width = bitmap.Width();
  out.height = bitmap.Height();
  out.pixels.reserve(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      TRGBA c = bitmap.GetPixel(x, y);
      out.pixels.insert(out.pixels.end(), {c.r, c.g, c.b, c.a});
    }
  return out;
}

ImageDifference Compare(const RgbaImage& actual, const RgbaImage& expected, bool compareAlpha) {
  ImageDifference d;
  d.sameSize = actual.width == expected.width && actual.height == expected.height &&
               actual.pixels.size() == expected.pixels.size();
  // On a size mismatch the maximum and mean stay 0, so sameSize must be checked first.
  if (!d.sameSize) return d;
  uint64_t sum = 0, count = 0;
  for (size_t i = 0; i < actual.pixels.size(); ++i) {
    // Byte i%4==3 is alpha; without compareAlpha a 2-pixel image compares 6 channels.
    if (!compareAlpha && i % 4 == 3) continue;
    int diff = std::abs(int(actual.pixels[i]) - int(expected.pixels[i]));
    d.maxChannelDifference = std::max(d.maxChannelDifference, diff);
    sum += static_cast<uint64_t>(diff);
    ++count;
  }
  // Differences 0, 2 and 4 give a maximum of 4 and a mean of 2; with no compared channels the mean
  // is 0.
  d.meanDifference = count ? static_cast<double>(sum) / static_cast<double>(count) : 0;
  return d;
}

std::string SamplePath(const std::string& relative) {
  return std::string(ZEMBO_FIXTURES_DIR) + "/samples/" + relative;
}

std::string FixturePath(const std::string& relative) {
  return std::string(ZEMBO_FIXTURES_DIR) + "/" + relative;
}

}  // namespace zembo::testing
