// Test support: loading a graphic from bytes built in the test, and reading
// back what it holds.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/reference_image.h"

namespace zembo::testing {

inline void LoadBytes(TGraphic& graphic, const Bytes& bytes) {
  TMemoryStream stream(bytes);
  graphic.LoadFromStream(stream);
}

// What loading the bytes into a fresh G gives: "ClassName: message" when it
// raises (a failed load must leave the picture empty), else "empty" for an
// empty picture when emptyCounts, else "loaded".
// Bytes built in a test describe small pictures: a load that asks for more
// pixel memory than this trusted a declared size the data cannot fill.
inline constexpr size_t kSmallPictureBytes = size_t{16} << 20;

template <typename G>
std::string LoadOutcome(const Bytes& bytes, bool emptyCounts) {
  G graphic;
  ResetLargestPixelBuffer();
  std::string outcome;
  try {
    LoadBytes(graphic, bytes);
    outcome = emptyCounts && graphic.Empty() ? "empty" : "loaded";
  } catch (const Exception& e) {
    EXPECT_TRUE(graphic.Empty()) << "a failed load left a picture behind";
    outcome = std::string(e.ClassName()) + ": " + e.Message();
  }
  EXPECT_LT(LargestPixelBuffer(), kSmallPictureBytes) << "a big picture was allocated: " << outcome;
  return outcome;
}

// The error a load raises, or "loaded" (also for an empty picture).
template <typename G>
std::string LoadError(const Bytes& bytes) {
  return LoadOutcome<G>(bytes, false);
}

// The error a load raises, "empty" or "loaded".
template <typename G>
std::string LoadResult(const Bytes& bytes) {
  return LoadOutcome<G>(bytes, true);
}

// Loads the sample file (tests/fixtures/samples/<relative>) with G, which must
// recognise it by content, and compares the picture with the reference decode
// beside it (<relative>.ref.png).
template <typename G>
ImageDifference CompareWithReference(const std::string& relative, bool compareAlpha) {
  G graphic;
  TFileStream stream(SamplePath(relative), fmOpenRead);
  EXPECT_TRUE(G::RecognizesStream(stream)) << relative;
  graphic.LoadFromStream(stream);
  ImageDifference d = Compare(ToRgba(graphic), ReadPng(SamplePath(relative + ".ref.png")), compareAlpha);
  EXPECT_TRUE(d.sameSize) << relative;
  return d;
}

// The refusal of a declared size beyond the default pixel limit.
inline std::string PixelLimitError(const std::string& format, uint64_t width, uint64_t height) {
  return "EInvalidGraphic: Cannot load image. The " + format + " picture of " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels is larger than the limit of 268435456 pixels.";
}

// The first count bytes of bitmap row y.
inline Bytes RowBytes(const TBitmap& bitmap, int y, size_t count) {
  return Bytes(bitmap.ScanLine(y), bitmap.ScanLine(y) + count);
}

}  // namespace zembo::testing
