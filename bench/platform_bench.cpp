// PNG writing against libpng on the same picture, with both of our efforts:
// thorough for zembo-convert's files, quick for the clipboard. (BMP decoding
// is in photo_formats_bench.cpp, from a file as zembo reads it.)
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "platform/bitmap.h"
#include "platform/png_filter.h"
#include "platform/png_writer.h"
#include "platform/streams.h"

namespace {

using namespace zembo;

// A 4000 × 3000 photo-like 24-bit image: smooth gradients with some noise,
// so that compressors see realistic data.
const TBitmap& PhotoBitmap() {
  static const TBitmap& bitmap = [] () -> const TBitmap& {
    static TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(4000, 3000);
    uint32_t seed = 12345;
    for (int y = 0; y < b.Height(); ++y) {
      uint8_t* row = b.ScanLine(y);
      for (int x = 0; x < b.Width(); ++x) {
        seed = seed * 1664525u + 1013904223u;
        int noise = static_cast<int>(seed >> 29);
        row[3 * x] = static_cast<uint8_t>((x / 16 + noise) & 255);
        row[3 * x + 1] = static_cast<uint8_t>((y / 12 + noise) & 255);
        row[3 * x + 2] = static_cast<uint8_t>(((x + y) / 28) & 255);
      }
    }
    return b;
  }();
  return bitmap;
}

void BM_PngEncode_Zembo(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(EncodePNG(PhotoBitmap()));
}
BENCHMARK(BM_PngEncode_Zembo)->Unit(benchmark::kMillisecond);

void BM_PngEncodeQuick_Zembo(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(EncodePNG(PhotoBitmap(), TPNGEffort::quick));
}
BENCHMARK(BM_PngEncodeQuick_Zembo)->Unit(benchmark::kMillisecond);

void BM_PngEncode_Libpng(benchmark::State& state) {
  const TBitmap& b = PhotoBitmap();
  std::vector<uint8_t> rgb(static_cast<size_t>(b.Width()) * b.Height() * 3);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    uint8_t* out = rgb.data() + static_cast<size_t>(y) * b.Width() * 3;
    for (int x = 0; x < b.Width(); ++x) {
      out[3 * x] = row[3 * x + 2];
      out[3 * x + 1] = row[3 * x + 1];
      out[3 * x + 2] = row[3 * x];
    }
  }
  for (auto _ : state) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(b.Width());
    image.height = static_cast<png_uint_32>(b.Height());
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PngEncode_Libpng)->Unit(benchmark::kMillisecond);

// The thorough effort's filter choice alone, over the photograph's rows, in
// the plain and the vector code: what the writer spends before deflate.
void BM_PngRowFilter(benchmark::State& state, TPngFilterCode code) {
  const TBitmap& b = PhotoBitmap();
  const size_t rowBytes = static_cast<size_t>(b.Width()) * 3;
  TPngRowFilter filter(rowBytes, 3, code);
  for (auto _ : state) {
    for (int y = 0; y < b.Height(); ++y) {
      std::memcpy(filter.NextRow(), b.ScanLine(y), rowBytes);
      benchmark::DoNotOptimize(filter.Filter().data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rowBytes) * b.Height());
}
BENCHMARK_CAPTURE(BM_PngRowFilter, plain, TPngFilterCode::fcPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngRowFilter, vector, TPngFilterCode::fcVector)->Unit(benchmark::kMillisecond);

}  // namespace
