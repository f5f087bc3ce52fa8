// Targa, PCX and SGI decoding against stb_image, FreeImage and (SGI)
// ImageMagick's library on the same
// 4000 × 3000 files, read from disk as zembo reads them (the page cache keeps
// them warm). The files come from ImageMagick's writers, not from ours: the
// bench makes a photo-like picture, has /usr/bin/convert write it once per
// process in each layout, and checks the headers say what was asked for.
#include <benchmark/benchmark.h>

#include <FreeImage.h>
#include <magick/MagickCore.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_files.h"
#include "freeimage_peer.h"
#include "stb_loader.h"
#include "formats/pcx.h"
#include "formats/sgi.h"
#include "formats/targa.h"
#include "platform/bitmap.h"
#include "platform/streams.h"


namespace {

using namespace zembo;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

enum BenchFile { kTargaRaw, kTargaRLE, kPCX, kSGI, kFileCount };

// A photo-like picture: a smooth gradient over the frame, moderate noise on
// part of it and flat patches elsewhere, so that run-length data holds both
// literal and repeat packets.
std::vector<uint8_t> MakePhoto() { return bench::AreasPhotoPPM(kWidth, kHeight, 7); }

uint16_t BigEndian16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// Empty when the header is what the bench asked ImageMagick for, else what is wrong.
std::string CheckHeader(BenchFile file, const std::vector<uint8_t>& b) {
  switch (file) {
    case kTargaRaw:
    case kTargaRLE: {
      const uint8_t type = file == kTargaRaw ? 2 : 10;
      if (b.size() < 18 || b[2] != type || b[16] != 24) return "not a 24-bit Targa of type " + std::to_string(type);
      return {};
    }
    case kPCX:
      if (b.size() < 128 + 769 || b[0] != 0x0A || b[2] != 1 || b[3] != 8 || b[65] != 1 ||
          b[b.size() - 769] != 0x0C)
        return "not a run-length 8-bit PCX with a 256-colour palette";
      return {};
    case kSGI:
      if (b.size() < 512 || BigEndian16(b, 0) != 474 || b[2] != 1 || b[3] != 1 || BigEndian16(b, 10) != 3)
        return "not a run-length 3-channel 8-bit SGI";
      return {};
    default:
      return "unknown file";
  }
}

// The files, written once per process and removed at its end.
const bench::TBenchFiles& TheFiles() {
  auto recipe = [](BenchFile file, const char* arguments, const char* suffix) {
    return bench::TBenchRecipe{MakePhoto, std::string("-alpha off -depth 8 ") + arguments, suffix,
                               [file](const std::vector<uint8_t>& bytes) { return CheckHeader(file, bytes); }, ""};
  };
  static const bench::TBenchFiles files(
      "rle", {recipe(kTargaRaw, "-compress None", "-raw.tga"), recipe(kTargaRLE, "-compress RLE", "-rle.tga"),
              recipe(kPCX, "+dither -colors 256 -type Palette", ".pcx"),
              recipe(kSGI, "-compress RLE -type TrueColor", ".sgi")});
  return files;
}

// The path of the file, or empty after skipping the benchmark when the file
// could not be made as asked.
std::string PathFor(benchmark::State& state, BenchFile file) { return TheFiles().PathFor(state, file); }

FREE_IMAGE_FORMAT FreeImageFormat(BenchFile file) {
  switch (file) {
    case kPCX: return FIF_PCX;
    case kSGI: return FIF_SGI;
    default: return FIF_TARGA;
  }
}

// Labels the benchmark when our picture differs from FreeImage's.
void CompareWithFreeImage(benchmark::State& state, BenchFile file, const TBitmap& ours) {
  bench::CompareWithFreeImage(state, FreeImageFormat(file), TheFiles().Path(file), ours, kWidth, kHeight);
}

template <typename Graphic>
void LoadZembo(benchmark::State& state, BenchFile file) {
  bench::TimeOurLoads<Graphic>(state, PathFor(state, file), kPixels,
                               [&](const Graphic& ours) { CompareWithFreeImage(state, file, ours); });
}

void LoadStbImage(benchmark::State& state, BenchFile file) {
  bench::TimePeerLoads(state, PathFor(state, file), kPixels, bench::LoadWithStbImage);
}

void LoadFreeImage(benchmark::State& state, BenchFile file) {
  bench::TimeFreeImageLoads(state, FreeImageFormat(file), PathFor(state, file), kPixels);
}

// ImageMagick's library reading the file into its pixel cache, as its own
// programs do.
void LoadImageMagick(benchmark::State& state, BenchFile file) {
  static const bool started = [] {
    MagickCoreGenesis(nullptr, MagickFalse);
    return true;
  }();
  (void)started;
  bench::TimePeerLoads(state, PathFor(state, file), kPixels, [](const std::string& path) {
    ImageInfo* info = AcquireImageInfo();
    ExceptionInfo* exception = AcquireExceptionInfo();
    CopyMagickString(info->filename, path.c_str(), MaxTextExtent);
    Image* image = ReadImage(info, exception);
    std::string error;
    if (image == nullptr)
      error = "ImageMagick could not load the file";
    else
      DestroyImage(image);
    DestroyExceptionInfo(exception);
    DestroyImageInfo(info);
    return error;
  });
}

void BM_Targa_Zembo(benchmark::State& state, BenchFile file) { LoadZembo<TTargaGraphic>(state, file); }
void BM_Targa_StbImage(benchmark::State& state, BenchFile file) { LoadStbImage(state, file); }
void BM_Targa_FreeImage(benchmark::State& state, BenchFile file) { LoadFreeImage(state, file); }
void BM_PCX_Zembo(benchmark::State& state, BenchFile file) { LoadZembo<TPCXGraphic>(state, file); }
void BM_PCX_FreeImage(benchmark::State& state, BenchFile file) { LoadFreeImage(state, file); }
void BM_SGI_Zembo(benchmark::State& state, BenchFile file) { LoadZembo<TSGIGraphic>(state, file); }
void BM_SGI_FreeImage(benchmark::State& state, BenchFile file) { LoadFreeImage(state, file); }
void BM_SGI_ImageMagick(benchmark::State& state, BenchFile file) { LoadImageMagick(state, file); }

BENCHMARK_CAPTURE(BM_Targa_Zembo, Raw24, kTargaRaw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Targa_StbImage, Raw24, kTargaRaw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Targa_FreeImage, Raw24, kTargaRaw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Targa_Zembo, RLE24, kTargaRLE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Targa_StbImage, RLE24, kTargaRLE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Targa_FreeImage, RLE24, kTargaRLE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PCX_Zembo, RLE8, kPCX)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PCX_FreeImage, RLE8, kPCX)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SGI_Zembo, RLE24, kSGI)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SGI_FreeImage, RLE24, kSGI)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SGI_ImageMagick, RLE24, kSGI)->Unit(benchmark::kMillisecond);

}  // namespace
