// Targa decoding against stb_image and FreeImage on the same 4000 × 3000
// 24-bit files, raw (bottom-up, as most writers store them) and run-length
// encoded, read from disk (the page cache keeps them warm).
#include <benchmark/benchmark.h>

#include <FreeImage.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "formats/targa.h"
#include "platform/streams.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb_image.h>

namespace {

using namespace zembo;

constexpr int kWidth = 4000, kHeight = 3000;

// A picture with runs of a few equal pixels between noisy stretches, as
// photographs and renderings mix them.
void Paint(TBitmap& bitmap) {
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(kWidth, kHeight);
  uint32_t seed = 7;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      // Pixels 5 to 15 of each group of 16 share one seed, so red and green come in equal
      // stretches of eleven pixels between noise.
      if (x % 16 < 6) seed = seed * 1664525u + 1013904223u;  // six noisy pixels, then a run of ten
      row[3 * x] = static_cast<uint8_t>(seed >> 24);
      row[3 * x + 1] = static_cast<uint8_t>(seed >> 16);
      // Blue is the row number modulo 256, the same across a row, so it never breaks the runs.
      row[3 * x + 2] = static_cast<uint8_t>(y);
    }
  }
}

std::string WriteFile(bool runLength) {
  TTargaGraphic picture;
  Paint(picture);
  // The process id in the name keeps runs started at the same time from writing over each other's
  // files.
  std::string path = "/tmp/zembo-bench-" + std::to_string(::getpid()) + (runLength ? "-rle" : "-raw") + ".tga";
  // The run-length file comes from our own Targa writer; the raw file is put together byte by byte
  // below.
  if (runLength) {
    picture.SaveToFile(path);
    return path;
  }
  // The 18-byte header: type 2 is uncompressed true colour, width and height are little-endian
  // (4000 is A0 0F), and 24 bits per pixel. Byte 17 stays zero, which makes the origin
  // bottom-left, so the rows go out last first.
  std::vector<uint8_t> bytes(18, 0);
  bytes[2] = 2;
  bytes[12] = kWidth & 0xFF, bytes[13] = kWidth >> 8;
  bytes[14] = kHeight & 0xFF, bytes[15] = kHeight >> 8;
  bytes[16] = 24;
  for (int y = kHeight - 1; y >= 0; --y) {
    const uint8_t* row = picture.ScanLine(y);
    bytes.insert(bytes.end(), row, row + 3 * kWidth);
  }
  WriteFileBytes(path, bytes);
  return path;
}

// Both statics are made on the first call, whichever file it asks for, so both files are written
// once per process, before any timing.
const std::string& File(bool runLength) {
  static const std::string raw = WriteFile(false);
  static const std::string rle = WriteFile(true);
  return runLength ? rle : raw;
}

int64_t FileSize(const std::string& path) {
  TFileStream stream(path, fmOpenRead);
  return stream.Size();
}

void BM_Targa_Zembo(benchmark::State& state) {
  const std::string& file = File(state.range(0) != 0);
  for (auto _ : state) {
    TTargaGraphic graphic;
    graphic.LoadFromFile(file);
    benchmark::DoNotOptimize(graphic.ScanLine(0));
  }
  // The rate counts the bytes of the file on disk, so the run-length case counts its compressed
  // size, not its pixels.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileSize(file));
}
// Argument 0 times the raw file and 1 the run-length one, through state.range(0).
BENCHMARK(BM_Targa_Zembo)->Arg(0)->Arg(1)->ArgName("rle")->Unit(benchmark::kMillisecond);

void BM_Targa_StbImage(benchmark::State& state) {
  const std::string& file = File(state.range(0) != 0);
  for (auto _ : state) {
    int w, h, n;
    unsigned char* pixels = stbi_load(file.c_str(), &w, &h, &n, 0);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileSize(file));
}
BENCHMARK(BM_Targa_StbImage)->Arg(0)->Arg(1)->ArgName("rle")->Unit(benchmark::kMillisecond);

void BM_Targa_FreeImage(benchmark::State& state) {
  const std::string& file = File(state.range(0) != 0);
  for (auto _ : state) {
    FIBITMAP* bitmap = FreeImage_Load(FIF_TARGA, file.c_str(), 0);
    benchmark::DoNotOptimize(bitmap);
    FreeImage_Unload(bitmap);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileSize(file));
}
BENCHMARK(BM_Targa_FreeImage)->Arg(0)->Arg(1)->ArgName("rle")->Unit(benchmark::kMillisecond);

}  // namespace
