// Test support: loading a graphic from bytes built in the test, and reading
// back what it holds.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "support/bytes.h"

namespace zembo::testing {

inline void LoadBytes(TGraphic& graphic, const Bytes& bytes) {
  TMemoryStream stream(bytes);
  graphic.LoadFromStream(stream);
}

// What loading the bytes into a fresh G gives: "ClassName: message" when it
// raises (a failed load must leave the picture empty), else "empty" for an
// empty picture when emptyCounts, else "loaded".
template <typename G>
std::string LoadOutcome(const Bytes& bytes, bool emptyCounts) {
  G graphic;
  try {
    LoadBytes(graphic, bytes);
  } catch (const Exception& e) {
    EXPECT_TRUE(graphic.Empty()) << "a failed load left a picture behind";
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return emptyCounts && graphic.Empty() ? "empty" : "loaded";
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

// The first count bytes of bitmap row y.
inline Bytes RowBytes(const TBitmap& bitmap, int y, size_t count) {
  return Bytes(bitmap.ScanLine(y), bitmap.ScanLine(y) + count);
}

}  // namespace zembo::testing
