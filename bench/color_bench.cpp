// TransformRow against memcpy of the same output size. A reader decodes a
// row into its own (hot) buffer and converts it into the bitmap's row, so
// each iteration converts a hot source row into every row of a 4000 × 750
// target, as a reader fills a bitmap; the "/cached" variants convert into one
// row again and again, which leaves only the converter's own work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "color/color_manager.h"

namespace {

using namespace zembo;
using S = TSampleScheme;

// Every row holds 4000 pixels; row byte counts below are multiples of it.
constexpr uint32_t kWidth = 4000;
// 750 rows of up to 16000 bytes is 12 MB, which makes the uncached target larger than a cache row
// refill.
constexpr uint32_t kRows = 750;

// Row sizes are given in bytes per scheme and depth. For example, 1-bit grey packs 4000 pixels
// into 500 bytes.
struct Case {
  S source;
  unsigned sourceBits;
  size_t sourceRowBytes;
  S target;
  unsigned targetBits;
  size_t targetRowBytes;
  TSampleFlags sourceFlags;
};

// A fixed nonzero xorshift seed gives the same row on every run. A zero seed would stay zero and
// produce an all-zero row.
std::vector<uint8_t> NoiseRow(size_t bytes) {
  std::vector<uint8_t> row(bytes);
  uint32_t seed = 2463534242u;
  for (auto& b : row) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    b = static_cast<uint8_t>(seed);
  }
  return row;
}

// Counts target bytes, so a converter and the memcpy with the same output size are directly
// comparable. For example, uncached RGB8 to BGR8 counts 12000 × 750 = 9,000,000 bytes per
// iteration.
void Report(benchmark::State& state, size_t targetRowBytes, uint32_t rows) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(targetRowBytes) *
                          rows);
}

void RunConvert(benchmark::State& state, const Case& c) {
  // Argument 0 fills all 750 rows; argument 1 rewrites a single row that stays in cache.
  const bool cached = state.range(0) != 0;
  const uint32_t rows = cached ? 1 : kRows;
  TColorManager manager;
  manager.SetSourceScheme(c.source);
  manager.SetSourceBits(c.sourceBits);
  manager.SetTargetScheme(c.target);
  manager.SetTargetBits(c.targetBits);
  manager.SetSourceFlags(c.sourceFlags);
  // One source row is reused for every target row, just as a reader's decode buffer stays hot.
  const std::vector<uint8_t> source = NoiseRow(c.sourceRowBytes);
  std::vector<uint8_t> target(c.targetRowBytes * rows);
  for (auto _ : state) {
    for (uint32_t y = 0; y < rows; ++y)
      manager.TransformRow(source.data(), target.data() + y * c.targetRowBytes, kWidth);
    // Together with ClobberMemory, this keeps the stores into target from being optimised away.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  Report(state, c.targetRowBytes, rows);
}

// Follows the same loop and accounting as RunConvert, as a baseline with no conversion work.
void RunMemcpy(benchmark::State& state, size_t rowBytes) {
  const bool cached = state.range(0) != 0;
  const uint32_t rows = cached ? 1 : kRows;
  const std::vector<uint8_t> source = NoiseRow(rowBytes);
  std::vector<uint8_t> target(rowBytes * rows);
  for (auto _ : state) {
    for (uint32_t y = 0; y < rows; ++y) std::memcpy(target.data() + y * rowBytes, source.data(), rowBytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  Report(state, rowBytes, rows);
}

// Out1, Out3 and Out4 match outputs of 1, 3 and 4 bytes per pixel: Grey8, BGR8 and BGRA8.
void BM_Memcpy_Out1(benchmark::State& state) { RunMemcpy(state, kWidth); }
void BM_Memcpy_Out3(benchmark::State& state) { RunMemcpy(state, 3 * kWidth); }
void BM_Memcpy_Out4(benchmark::State& state) { RunMemcpy(state, 4 * kWidth); }

void BM_RGB8_BGR8(benchmark::State& state) {
  RunConvert(state, {S::ssRGB, 8, 3 * kWidth, S::ssBGR, 8, 3 * kWidth, {}});
}
void BM_RGBA8_BGRA8(benchmark::State& state) {
  RunConvert(state, {S::ssRGBA, 8, 4 * kWidth, S::ssBGRA, 8, 4 * kWidth, {}});
}
void BM_RGB16Swap_BGR8(benchmark::State& state) {
  // The source is 16-bit at 6 bytes per pixel, byte-swapped and reduced to 8-bit BGR.
  RunConvert(state, {S::ssRGB, 16, 6 * kWidth, S::ssBGR, 8, 3 * kWidth, TSampleFlags::sfSwapBytes});
}
void BM_Grey1_Grey8(benchmark::State& state) {
  // 4000/8 = 500 source bytes, expanded to one byte per pixel.
  RunConvert(state, {S::ssGrey, 1, kWidth / 8, S::ssGrey, 8, kWidth, {}});
}
void BM_YCbCr8_BGR8(benchmark::State& state) {
  RunConvert(state, {S::ssYCbCr, 8, 3 * kWidth, S::ssBGR, 8, 3 * kWidth, {}});
}
void BM_CMYK8_BGR8(benchmark::State& state) {
  // Takes 4 bytes per pixel in and writes 3 out, so it is compared against BM_Memcpy_Out3.
  RunConvert(state, {S::ssCMYK, 8, 4 * kWidth, S::ssBGR, 8, 3 * kWidth, {}});
}

// Argument 0 fills a bitmap-sized target, 1 converts into one cached row.
BENCHMARK(BM_Memcpy_Out1)->ArgName("cached")->Arg(0)->Arg(1);
BENCHMARK(BM_Memcpy_Out3)->ArgName("cached")->Arg(0)->Arg(1);
BENCHMARK(BM_Memcpy_Out4)->ArgName("cached")->Arg(0)->Arg(1);
BENCHMARK(BM_RGB8_BGR8)->ArgName("cached")->Arg(0)->Arg(1);
BENCHMARK(BM_RGBA8_BGRA8)->ArgName("cached")->Arg(0)->Arg(1);
BENCHMARK(BM_RGB16Swap_BGR8)->ArgName("cached")->Arg(0)->Arg(1);
BENCHMARK(BM_Grey1_Grey8)->ArgName("cached")->Arg(0)->Arg(1);
BENCHMARK(BM_YCbCr8_BGR8)->ArgName("cached")->Arg(0)->Arg(1);
BENCHMARK(BM_CMYK8_BGR8)->ArgName("cached")->Arg(0)->Arg(1);

}  // namespace
