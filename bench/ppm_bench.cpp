// Portable map decoding against stb_image on the same 4000 × 3000 files,
// read from disk as zembo reads them (the page cache keeps them warm).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "formats/ppm.h"
#include "platform/streams.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNM
#include <stb_image.h>

namespace {

using namespace zembo;

std::vector<uint8_t> MakeFile(bool colour) {
  // The header below spells out 4000 3000 itself, so it must change together with width and
  // height.
  const int width = 4000, height = 3000, channels = colour ? 3 : 1;
  std::string header = std::string(colour ? "P6" : "P5") + "\n4000 3000\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.reserve(bytes.size() + size_t{width} * height * channels);
  // Both files start the sequence from 7, so the grey file's samples are the first 12,000,000 of
  // the colour file's.
  uint32_t seed = 7;
  for (int i = 0; i < width * height * channels; ++i) {
    seed = seed * 1664525u + 1013904223u;
    bytes.push_back(static_cast<uint8_t>(seed >> 24));
  }
  return bytes;
}

const std::string& File(bool colour) {
  static const std::string p6 = [] {
    // The process id in the path keeps concurrent runs apart; each file is written once, on the
    // first call.
    std::string path = "/tmp/zembo-bench-" + std::to_string(::getpid()) + ".ppm";
    WriteFileBytes(path, MakeFile(true));
    return path;
  }();
  static const std::string p5 = [] {
    std::string path = "/tmp/zembo-bench-" + std::to_string(::getpid()) + ".pgm";
    WriteFileBytes(path, MakeFile(false));
    return path;
  }();
  return colour ? p6 : p5;
}

int64_t FileSize(const std::string& path) {
  TFileStream stream(path, fmOpenRead);
  return stream.Size();
}

void BM_Ppm_Zembo(benchmark::State& state) {
  // A range(0) of 1 selects the P6 file and 0 the P5 one.
  const std::string& file = File(state.range(0) != 0);
  for (auto _ : state) {
    TPPMGraphic graphic;
    graphic.LoadFromFile(file);
    benchmark::DoNotOptimize(graphic.ScanLine(0));
  }
  // The bytes counted are the whole file, header included, so the rate is file bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileSize(file));
}
BENCHMARK(BM_Ppm_Zembo)->Arg(1)->Arg(0)->ArgName("P6")->Unit(benchmark::kMillisecond);

void BM_Ppm_StbImage(benchmark::State& state) {
  const std::string& file = File(state.range(0) != 0);
  for (auto _ : state) {
    int w, h, n;
    // Asking for 0 channels keeps the file's own count, 1 or 3.
    unsigned char* pixels = stbi_load(file.c_str(), &w, &h, &n, 0);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileSize(file));
}
BENCHMARK(BM_Ppm_StbImage)->Arg(1)->Arg(0)->ArgName("P6")->Unit(benchmark::kMillisecond);

}  // namespace
