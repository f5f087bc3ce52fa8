// FreeImage as a peer of the benchmarks: started once, and its decode of a
// bench file compared with ours.
#pragma once

#include <benchmark/benchmark.h>

#include <FreeImage.h>

#include <cstdint>
#include <string>

#include "platform/bitmap.h"

namespace zembo::bench {

inline void StartFreeImage() {
  static const bool started = [] {
    FreeImage_Initialise(FALSE);
    return true;
  }();
  (void)started;
}

// Labels the benchmark when our picture of the file differs from FreeImage's
// in size or in any pixel (as 24-bit RGB), so that a decoder that stops
// early or mixes up rows cannot pass for a fast one.
inline void CompareWithFreeImage(benchmark::State& state, FREE_IMAGE_FORMAT format, const std::string& path,
                                 const TBitmap& ours, int width, int height) {
  StartFreeImage();
  FIBITMAP* loaded = FreeImage_Load(format, path.c_str(), 0);
  if (loaded == nullptr) {
    state.SetLabel("FreeImage could not load the file");
    return;
  }
  FIBITMAP* peer = FreeImage_ConvertTo24Bits(loaded);
  FreeImage_Unload(loaded);
  std::string verdict;
  if (peer == nullptr || ours.Width() != width || ours.Height() != height ||
      static_cast<int>(FreeImage_GetWidth(peer)) != width || static_cast<int>(FreeImage_GetHeight(peer)) != height)
    verdict = "size differs from FreeImage's";
  for (int y = 0; verdict.empty() && y < height; ++y) {
    const BYTE* row = FreeImage_GetScanLine(peer, height - 1 - y);  // FreeImage counts rows from the bottom
    for (int x = 0; x < width; ++x, row += 3) {
      const TRGBA pixel = ours.GetPixel(x, y);
      if (pixel.r != row[FI_RGBA_RED] || pixel.g != row[FI_RGBA_GREEN] || pixel.b != row[FI_RGBA_BLUE]) {
        verdict = "differs from FreeImage at " + std::to_string(x) + "," + std::to_string(y);
        break;
      }
    }
  }
  if (peer != nullptr) FreeImage_Unload(peer);
  if (!verdict.empty()) state.SetLabel(verdict);
}

// Times FreeImage's loads of the file (none when the path is empty).
inline void TimeFreeImageLoads(benchmark::State& state, FREE_IMAGE_FORMAT format, const std::string& path,
                               int64_t pixels) {
  if (path.empty()) return;
  StartFreeImage();
  for (auto _ : state) {
    FIBITMAP* bitmap = FreeImage_Load(format, path.c_str(), 0);
    if (bitmap == nullptr) {
      state.SkipWithError("FreeImage could not load the file");
      break;
    }
    benchmark::DoNotOptimize(FreeImage_GetBits(bitmap));
    FreeImage_Unload(bitmap);
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

}  // namespace zembo::bench
