// TIFF decoding against libtiff and FreeImage on the same files: 4000 × 3000
// RGB pictures in LZW (with and without the horizontal predictor), deflate
// with the predictor, PackBits, JPEG (photometric RGB), ZSTD and LZMA, and a
// 1728 × 2200 Group 3 fax page. The
// files come from ImageMagick's writer, made once per process; before any
// timing our decode is compared with libtiff's, and a benchmark whose picture
// differs carries a label saying where.
//
// libtiff is timed on its cheapest road to the samples (the strips decoded
// into one buffer, no colour conversion); FreeImage loads the file into its
// own bitmap, as a program using it would.
#include <benchmark/benchmark.h>

#include <FreeImage.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_files.h"
#include "formats/tiff.h"
#include "platform/bitmap.h"
#include "platform/byte_order.h"

namespace {

using namespace zembo;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kFaxWidth = 1728;
constexpr int kFaxHeight = 2200;

enum BenchFile { kLZW, kLZWPredictor, kDeflatePredictor, kPackBits, kFax, kJPEGRGB, kZstd, kLZMA, kFileCount };

// JPEG is lossy: our decode may differ from libtiff's by this much (libjpeg
// versions round colour conversion differently); the lossless files must be
// the same.
int ToleranceOf(BenchFile file) { return file == kJPEGRGB ? 2 : 0; }

int64_t PixelsOf(BenchFile file) { return file == kFax ? int64_t{kFaxWidth} * kFaxHeight : int64_t{kWidth} * kHeight; }

// A photo-like picture: gradients, noise on part of it, flat patches elsewhere.
std::vector<uint8_t> MakePhoto() { return bench::AreasPhotoPPM(kWidth, kHeight, 7); }

// A typed page: lines of word-like black blocks with irregular edges on white.
std::vector<uint8_t> MakePage() {
  std::vector<uint8_t> bytes = bench::PpmHeader(kFaxWidth, kFaxHeight);
  uint32_t seed = 11;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16;
  };
  std::vector<uint8_t> ink(size_t{kFaxWidth} * kFaxHeight, 0);
  for (int line = 150; line + 30 < kFaxHeight - 150; line += 42) {
    int x = 120 + static_cast<int>(next() % 40);
    while (x < kFaxWidth - 160) {
      const int word = 20 + static_cast<int>(next() % 90);
      for (int c = x; c < x + word; c += 9)
        for (int y = line + static_cast<int>(next() % 6); y < line + 22 + static_cast<int>(next() % 6); ++y)
          for (int k = c; k < c + 6 + static_cast<int>(next() % 2); ++k) ink[size_t{static_cast<size_t>(y)} * kFaxWidth + k] = 1;
      x += word + 12 + static_cast<int>(next() % 10);
    }
  }
  for (uint8_t v : ink) bytes.insert(bytes.end(), 3, v ? 0 : 255);
  return bytes;
}

// A SHORT or LONG tag of the first directory, or -1.
int64_t FirstDirectoryTag(const std::vector<uint8_t>& b, uint16_t tag) {
  if (b.size() < 8) return -1;
  const bool big = b[0] == 'M';
  auto get16 = [&](size_t at) { return big ? GetBE16(&b[at]) : GetLE16(&b[at]); };
  auto get32 = [&](size_t at) { return big ? GetBE32(&b[at]) : GetLE32(&b[at]); };
  const size_t ifd = get32(4);
  if (ifd + 2 > b.size()) return -1;
  const size_t count = get16(ifd);
  for (size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= b.size(); ++i) {
    const size_t e = ifd + 2 + 12 * i;
    if (get16(e) != tag) continue;
    return get16(e + 2) == 3 ? get16(e + 8) : get32(e + 8);
  }
  return -1;
}

std::string CheckTags(const std::vector<uint8_t>& b, int64_t compression, int64_t predictor) {
  if (FirstDirectoryTag(b, 259) != compression) return "compression is not " + std::to_string(compression);
  const int64_t p = FirstDirectoryTag(b, 317);
  if ((p == 2) != (predictor == 2)) return "predictor is not " + std::to_string(predictor);
  return {};
}

const bench::TBenchFiles& TheFiles() {
  auto photo = [](const char* arguments, const char* suffix, int64_t compression, int64_t predictor) {
    return bench::TBenchRecipe{MakePhoto, std::string("-alpha off -depth 8 ") + arguments, suffix,
                               [=](const std::vector<uint8_t>& b) { return CheckTags(b, compression, predictor); },
                               ""};
  };
  static const bench::TBenchFiles files(
      "tiff", {photo("-compress LZW -define tiff:predictor=1", "-lzw.tif", 5, 1),
               photo("-compress LZW -define tiff:predictor=2", "-lzw-pred.tif", 5, 2),
               photo("-compress Zip -define tiff:predictor=2", "-zip-pred.tif", 8, 2),
               photo("-compress RLE", "-packbits.tif", 32773, 1),
               bench::TBenchRecipe{MakePage, "-type bilevel -compress Fax", "-fax.tif",
                                   [](const std::vector<uint8_t>& b) { return CheckTags(b, 3, 1); }, ""},
               // ImageMagick keeps the photometric interpretation RGB in its JPEG TIFF files.
               bench::TBenchRecipe{MakePhoto, "-alpha off -depth 8 -compress JPEG -quality 90", "-jpeg-rgb.tif",
                                   [](const std::vector<uint8_t>& b) {
                                     const std::string tags = CheckTags(b, 7, 1);
                                     if (!tags.empty()) return tags;
                                     return FirstDirectoryTag(b, 262) == 2 ? std::string()
                                                                           : std::string("photometric is not RGB");
                                   },
                                   ""},
               photo("-compress Zstd", "-zstd.tif", 50000, 1),
               photo("-compress LZMA", "-lzma.tif", 34925, 1)});
  return files;
}

// libtiff's decode as RGBA, top row first, for the comparison before timing.
std::string CompareWithLibtiff(BenchFile file, const TBitmap& ours) {
  TIFF* tiff = TIFFOpen(TheFiles().Path(file).c_str(), "r");
  if (tiff == nullptr) return "libtiff could not open the file";
  uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> raster(size_t{width} * height);
  const int ok = TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0);
  const int tolerance = ToleranceOf(file);
  auto near = [tolerance](uint8_t a, uint32_t b) { return std::abs(int{a} - static_cast<int>(b)) <= tolerance; };
  TIFFClose(tiff);
  if (!ok) return "libtiff could not decode the file";
  if (ours.Width() != static_cast<int32_t>(width) || ours.Height() != static_cast<int32_t>(height))
    return "size differs from libtiff's";
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t peer = raster[size_t{y} * width + x];
      const TRGBA pixel = ours.GetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
      if (!near(pixel.r, TIFFGetR(peer)) || !near(pixel.g, TIFFGetG(peer)) || !near(pixel.b, TIFFGetB(peer)))
        return "differs from libtiff at " + std::to_string(x) + "," + std::to_string(y);
    }
  }
  return {};
}

void BM_TIFF_Zembo(benchmark::State& state, BenchFile file) {
  bench::TimeOurLoads<TTIFFGraphic>(state, TheFiles().PathFor(state, file), PixelsOf(file),
                                    [&](const TTIFFGraphic& ours) {
                                      const std::string verdict = CompareWithLibtiff(file, ours);
                                      if (!verdict.empty()) state.SetLabel(verdict);
                                    });
}

// Every strip decoded into one buffer of the picture's samples.
std::string LoadWithLibtiff(const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return "libtiff could not open the file";
  const tstrip_t strips = TIFFNumberOfStrips(tiff);
  const tmsize_t stripSize = TIFFStripSize(tiff);
  std::vector<uint8_t> samples(static_cast<size_t>(stripSize) * strips);
  std::string error;
  for (tstrip_t s = 0; s < strips; ++s) {
    if (TIFFReadEncodedStrip(tiff, s, samples.data() + static_cast<size_t>(stripSize) * s, -1) < 0) {
      error = "libtiff could not decode a strip";
      break;
    }
  }
  benchmark::DoNotOptimize(samples.data());
  TIFFClose(tiff);
  return error;
}

void BM_TIFF_Libtiff(benchmark::State& state, BenchFile file) {
  TIFFSetWarningHandler(nullptr);
  bench::TimePeerLoads(state, TheFiles().PathFor(state, file), PixelsOf(file), LoadWithLibtiff);
}

void BM_TIFF_FreeImage(benchmark::State& state, BenchFile file) {
  static const bool started = [] {
    FreeImage_Initialise(FALSE);
    return true;
  }();
  (void)started;
  bench::TimePeerLoads(state, TheFiles().PathFor(state, file), PixelsOf(file), [](const std::string& path) {
    FIBITMAP* bitmap = FreeImage_Load(FIF_TIFF, path.c_str(), 0);
    if (bitmap == nullptr) return std::string("FreeImage could not load the file");
    benchmark::DoNotOptimize(FreeImage_GetBits(bitmap));
    FreeImage_Unload(bitmap);
    return std::string();
  });
}

BENCHMARK_CAPTURE(BM_TIFF_Zembo, LZW, kLZW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Libtiff, LZW, kLZW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_FreeImage, LZW, kLZW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Zembo, LZWPredictor, kLZWPredictor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Libtiff, LZWPredictor, kLZWPredictor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_FreeImage, LZWPredictor, kLZWPredictor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Zembo, DeflatePredictor, kDeflatePredictor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Libtiff, DeflatePredictor, kDeflatePredictor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_FreeImage, DeflatePredictor, kDeflatePredictor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Zembo, PackBits, kPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Libtiff, PackBits, kPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_FreeImage, PackBits, kPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Zembo, Group3Fax, kFax)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Libtiff, Group3Fax, kFax)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_FreeImage, Group3Fax, kFax)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Zembo, JPEGRGB, kJPEGRGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Libtiff, JPEGRGB, kJPEGRGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Zembo, Zstd, kZstd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Libtiff, Zstd, kZstd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Zembo, LZMA, kLZMA)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TIFF_Libtiff, LZMA, kLZMA)->Unit(benchmark::kMillisecond);

}  // namespace
