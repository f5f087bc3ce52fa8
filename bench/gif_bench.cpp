// GIF decoding against giflib and stb_image on the same 4000 × 3000 files,
// read from disk as zembo reads them (the page cache keeps them warm). The
// files come from ImageMagick's writer, not from ours: a photo-like picture
// dithered to 256 colours (short LZW strings) and a picture of flat areas
// (long strings). Before timing, each of our decodes is checked pixel by
// pixel against giflib's.
#include <benchmark/benchmark.h>

#include <gif_lib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_files.h"
#include "stb_loader.h"
#include "formats/gif.h"
#include "platform/bitmap.h"
#include "platform/streams.h"


namespace {

using namespace zembo;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

enum BenchFile { kDithered, kFlat, kFileCount };

// Smooth gradients with noise: dithered to 256 colours it leaves few runs.
std::vector<uint8_t> MakePhoto() { return bench::WavyPhotoPPM(kWidth, kHeight, 11, 5); }

// Areas of a few flat colours with irregular borders: long runs a row.
std::vector<uint8_t> MakeFlat() {
  static const uint8_t kColours[6][3] = {{250, 250, 250}, {20, 60, 160}, {200, 40, 40},
                                         {40, 160, 60},   {240, 200, 0}, {30, 30, 30}};
  std::vector<uint8_t> bytes = bench::PpmHeader(kWidth, kHeight);
  bytes.reserve(bytes.size() + size_t{kPixels} * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double area = std::sin(x * 0.0023 + std::sin(y * 0.0011)) + std::cos(y * 0.0031 - 0.5 * std::sin(x * 0.0017));
      const uint8_t* c = kColours[static_cast<int>((area + 2) * 1.49) % 6];
      bytes.insert(bytes.end(), c, c + 3);
    }
  return bytes;
}

// Empty when the file is a non-interlaced GIF of the bench's size.
std::string CheckHeader(const std::vector<uint8_t>& b) {
  if (b.size() < 13 || b[0] != 'G' || b[1] != 'I' || b[2] != 'F') return "not a GIF";
  if ((b[6] | b[7] << 8) != kWidth || (b[8] | b[9] << 8) != kHeight) return "not 4000 x 3000";
  return {};
}

const bench::TBenchFiles& TheFiles() {
  static const bench::TBenchFiles files(
      "gif", {{MakePhoto, "-dither FloydSteinberg -colors 256 -interlace none", "-dithered.gif", CheckHeader, ""},
              {MakeFlat, "+dither -interlace none", "-flat.gif", CheckHeader, ""}});
  return files;
}

std::string PathFor(benchmark::State& state, BenchFile file) { return TheFiles().PathFor(state, file); }

// giflib's whole-file read: the frames with their raster of indices.
GifFileType* SlurpWithGiflib(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return nullptr;
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    DGifCloseFile(gif, &error);
    return nullptr;
  }
  return gif;
}

// Labels the benchmark when our picture differs from giflib's, so that a
// decoder that stops early or mixes up strings cannot pass for a fast one.
void CompareWithGiflib(benchmark::State& state, BenchFile file, const TBitmap& ours) {
  GifFileType* gif = SlurpWithGiflib(TheFiles().Path(file));
  if (gif == nullptr) {
    state.SetLabel("giflib could not load the file");
    return;
  }
  const SavedImage& image = gif->SavedImages[0];
  const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
  std::string verdict;
  if (ours.Width() != kWidth || ours.Height() != kHeight || image.ImageDesc.Width != kWidth ||
      image.ImageDesc.Height != kHeight || map == nullptr)
    verdict = "size or colours differ from giflib's";
  for (int y = 0; verdict.empty() && y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const GifColorType& c = map->Colors[image.RasterBits[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] % map->ColorCount];
      const TRGBA pixel = ours.GetPixel(x, y);
      if (pixel.r != c.Red || pixel.g != c.Green || pixel.b != c.Blue) {
        verdict = "differs from giflib at " + std::to_string(x) + "," + std::to_string(y);
        break;
      }
    }
  int error = 0;
  DGifCloseFile(gif, &error);
  if (!verdict.empty()) state.SetLabel(verdict);
}

void BM_GIF_Zembo(benchmark::State& state, BenchFile file) {
  bench::TimeOurLoads<TGIFGraphic>(state, PathFor(state, file), kPixels,
                                   [&](const TGIFGraphic& ours) { CompareWithGiflib(state, file, ours); });
}

void BM_GIF_Giflib(benchmark::State& state, BenchFile file) {
  const std::string path = PathFor(state, file);
  if (path.empty()) return;
  for (auto _ : state) {
    GifFileType* gif = SlurpWithGiflib(path);
    if (gif == nullptr) {
      state.SkipWithError("giflib could not load the file");
      break;
    }
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    int error = 0;
    DGifCloseFile(gif, &error);
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_GIF_StbImage(benchmark::State& state, BenchFile file) {
  bench::TimePeerLoads(state, PathFor(state, file), kPixels, bench::LoadWithStbImage);
}

BENCHMARK_CAPTURE(BM_GIF_Zembo, Dithered256, kDithered)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GIF_Giflib, Dithered256, kDithered)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GIF_StbImage, Dithered256, kDithered)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GIF_Zembo, Flat, kFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GIF_Giflib, Flat, kFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GIF_StbImage, Flat, kFlat)->Unit(benchmark::kMillisecond);

}  // namespace
