// JPEG and BMP decoding, side by side with every peer that reads them, on the
// same 4000 × 3000 files, read from disk as zembo reads them (the page cache
// keeps them warm). ImageMagick's convert writes the files from a
// photo-like picture once per process.
//   JPEG: libjpeg(-turbo) decoding the whole frame to RGB rows, and stb_image.
//   BMP: stb_image and FreeImage.
#include <benchmark/benchmark.h>

#include <FreeImage.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench_files.h"
#include "platform/bitmap.h"
#include "platform/jpeg_image.h"
#include "platform/streams.h"
#include "stb_loader.h"

namespace {

using namespace zembo;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

enum PhotoFile { kJpeg, kBmp24 };

// Smooth gradients with fine detail and some noise, as in a photograph.
std::vector<uint8_t> MakePhoto() { return bench::DetailedPhotoPPM(kWidth, kHeight, 11); }

std::string CheckFile(PhotoFile file, const std::vector<uint8_t>& b) {
  if (file == kJpeg)
    return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 ? "" : "not a JPEG file";
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || b[28] != 24 || b[30] != 0)
    return "not an uncompressed 24-bit BMP";
  return {};
}

const bench::TBenchFiles& TheFiles() {
  auto recipe = [](PhotoFile file, const char* arguments, const char* suffix, const char* format) {
    return bench::TBenchRecipe{MakePhoto, arguments, suffix,
                               [file](const std::vector<uint8_t>& bytes) { return CheckFile(file, bytes); },
                               format};
  };
  static const bench::TBenchFiles files(
      "photo", {recipe(kJpeg, "-quality 90 -sampling-factor 2x2", ".jpg", ""),
                recipe(kBmp24, "-alpha off -type TrueColor -compress None", ".bmp", "BMP3:")});
  return files;
}

// Labels the benchmark when our picture differs from stb_image's beyond what
// two IDCTs may differ by (BMP: not at all).
void CompareWithStbImage(benchmark::State& state, const std::string& path, const TBitmap& ours, int tolerance) {
  std::vector<uint8_t> peer;
  int w = 0, h = 0;
  if (!bench::LoadRgbWithStbImage(path, peer, w, h)) {
    state.SetLabel("stb_image could not load the file");
    return;
  }
  if (w != ours.Width() || h != ours.Height()) {
    state.SetLabel("size differs from stb_image's");
    return;
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = ours.ScanLine(y);
    const uint8_t* theirs = peer.data() + static_cast<size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        if (std::abs(row[3 * x + 2 - c] - theirs[3 * x + c]) > tolerance) {
          state.SetLabel("differs from stb_image at " + std::to_string(x) + "," + std::to_string(y));
          return;
        }
      }
    }
  }
}

void BM_Jpeg_Zembo(benchmark::State& state) {
  const std::string path = TheFiles().PathFor(state, kJpeg);
  bench::TimeOurLoads<TJPEGImage>(state, path, kPixels, [&](const TJPEGImage& ours) {
    CompareWithStbImage(state, path, ours.Bitmap(), 3);
  });
}

// libjpeg's own whole-frame decode of the same file to RGB rows in one buffer.
void BM_Jpeg_LibjpegRgb(benchmark::State& state) {
  bench::TimePeerLoads(state, TheFiles().PathFor(state, kJpeg), kPixels, [](const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::string("cannot open the file");
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t{cinfo.output_width} * 3;
    std::vector<uint8_t> pixels(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    benchmark::DoNotOptimize(pixels.data());
    return std::string();
  });
}

void BM_Jpeg_StbImage(benchmark::State& state) {
  bench::TimePeerLoads(state, TheFiles().PathFor(state, kJpeg), kPixels, bench::LoadWithStbImage);
}

void BM_Bmp_Zembo(benchmark::State& state) {
  const std::string path = TheFiles().PathFor(state, kBmp24);
  bench::TimeOurLoads<TBitmap>(state, path, kPixels,
                               [&](const TBitmap& ours) { CompareWithStbImage(state, path, ours, 0); });
}

void BM_Bmp_StbImage(benchmark::State& state) {
  bench::TimePeerLoads(state, TheFiles().PathFor(state, kBmp24), kPixels, bench::LoadWithStbImage);
}

void BM_Bmp_FreeImage(benchmark::State& state) {
  static const bool started = [] {
    FreeImage_Initialise(FALSE);
    return true;
  }();
  (void)started;
  bench::TimePeerLoads(state, TheFiles().PathFor(state, kBmp24), kPixels, [](const std::string& path) {
    FIBITMAP* bitmap = FreeImage_Load(FIF_BMP, path.c_str(), 0);
    if (bitmap == nullptr) return std::string("FreeImage could not load the file");
    benchmark::DoNotOptimize(FreeImage_GetBits(bitmap));
    FreeImage_Unload(bitmap);
    return std::string();
  });
}

BENCHMARK(BM_Jpeg_Zembo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_LibjpegRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_StbImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp_Zembo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp_StbImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp_FreeImage)->Unit(benchmark::kMillisecond);

}  // namespace
