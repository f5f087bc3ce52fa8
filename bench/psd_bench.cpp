// Photoshop decoding against stb_image and FreeImage on the same 4000 × 3000
// RGB files, one with PackBits channels and one raw, read from disk as zembo
// reads them. ImageMagick writes the files from a photo-like picture when the
// bench starts; the headers are checked to say what was asked for.
#include <benchmark/benchmark.h>

#include <FreeImage.h>

#include <string>
#include <vector>

#include "bench_files.h"
#include "freeimage_peer.h"
#include "formats/photoshop.h"
#include "platform/bitmap.h"
#include "platform/streams.h"
#include "stb_loader.h"

namespace {

using namespace zembo;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

enum BenchFile { kPackBits, kRaw };

// A smooth gradient with soft-edged flat areas and noise on part of the
// frame, so that PackBits rows hold both literal and repeat runs.
std::vector<uint8_t> MakePhoto() { return bench::AreasPhotoPPM(kWidth, kHeight, 11); }

// Empty when the file is an 8-bit, 3-channel RGB picture of the bench's size
// with the compression asked for, else what is wrong.
std::string CheckHeader(BenchFile file, const std::vector<uint8_t>& b) {
  auto be16 = [&](size_t at) { return uint32_t{b[at]} << 8 | b[at + 1]; };
  auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
  if (b.size() < 26 || std::string(b.begin(), b.begin() + 4) != "8BPS" || be16(12) != 3 ||
      be32(14) != kHeight || be32(18) != kWidth || be16(22) != 8 || be16(24) != 3)
    return "not an 8-bit RGB Photoshop file of 4000 x 3000";
  size_t at = 26;
  for (int section = 0; section < 3 && at + 4 <= b.size(); ++section) at += 4 + be32(at);
  if (at + 2 > b.size()) return "sections run past the end";
  const uint32_t wanted = file == kPackBits ? 1 : 0;
  if (be16(at) != wanted) return "image data compression is " + std::to_string(be16(at));
  return {};
}

const bench::TBenchFiles& TheFiles() {
  auto recipe = [](BenchFile file, const char* arguments, const char* suffix) {
    return bench::TBenchRecipe{MakePhoto, std::string("-alpha off -depth 8 ") + arguments, suffix,
                               [file](const std::vector<uint8_t>& bytes) { return CheckHeader(file, bytes); }, ""};
  };
  static const bench::TBenchFiles files(
      "psd", {recipe(kPackBits, "-compress RLE", "-rle.psd"), recipe(kRaw, "-compress None", "-raw.psd")});
  return files;
}

// Labels the benchmark when our picture differs from FreeImage's.
void CompareWithFreeImage(benchmark::State& state, BenchFile file, const TBitmap& ours) {
  bench::CompareWithFreeImage(state, FIF_PSD, TheFiles().Path(file), ours, kWidth, kHeight);
}

void BM_PSD_Zembo(benchmark::State& state, BenchFile file) {
  bench::TimeOurLoads<TPSDGraphic>(state, TheFiles().PathFor(state, file), kPixels,
                                   [&](const TPSDGraphic& ours) { CompareWithFreeImage(state, file, ours); });
}

void BM_PSD_StbImage(benchmark::State& state, BenchFile file) {
  bench::TimePeerLoads(state, TheFiles().PathFor(state, file), kPixels, bench::LoadWithStbImage);
}

void BM_PSD_FreeImage(benchmark::State& state, BenchFile file) {
  bench::TimeFreeImageLoads(state, FIF_PSD, TheFiles().PathFor(state, file), kPixels);
}

BENCHMARK_CAPTURE(BM_PSD_Zembo, PackBits24, kPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PSD_StbImage, PackBits24, kPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PSD_FreeImage, PackBits24, kPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PSD_Zembo, Raw24, kRaw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PSD_StbImage, Raw24, kRaw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PSD_FreeImage, Raw24, kRaw)->Unit(benchmark::kMillisecond);

}  // namespace
