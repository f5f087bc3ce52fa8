// PNG decoding against libpng, stb_image and libspng on the same 4000 × 3000
// files, read from disk as zembo reads them. The files come from
// ImageMagick's writer: RGB with its adaptive (mixed) filters, RGBA, an
// 8-bit palette, 16-bit RGB and an Adam7-interlaced RGB. Before timing, each
// of our decodes is checked pixel by pixel against libpng's.
#include <benchmark/benchmark.h>

#include <png.h>
#include <spng.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_files.h"
#include "stb_loader.h"
#include "formats/png.h"
#include "platform/bitmap.h"
#include "platform/streams.h"


namespace {

using namespace zembo;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
// Kept in 64 bits so that iterations() * kPixels cannot overflow.
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

enum BenchFile { kRGB, kRGBA, kPalette, kRGB16, kAdam7, kFileCount };

// This seed is shared by every MakePhoto call and never reset. Two calls with the same arguments,
// as for the RGB and Adam7 files, continue the sequence and so get different noise.
uint32_t seed = 7;
int Noise() {
  seed = seed * 1664525u + 1013904223u;
  // The top five bits, 0..31, less 16 give noise of -16..15.
  return static_cast<int>(seed >> 27) - 16;
}
int Clamp(int v, int high) { return v < 0 ? 0 : v > high ? high : v; }

// A photo-like picture: smooth gradients, a wave and noise. Channels 3 or 4
// (alpha a soft pattern), samples of 8 or 16 bits, as a PAM file.
std::vector<uint8_t> MakePhoto(int channels, bool wide) {
  const int high = wide ? 65535 : 255;
  // A PAM header gives the size, the channel count, the maximum sample value and the tuple type,
  // and ends with ENDHDR.
  const std::string header = "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) +
                             "\nDEPTH " + std::to_string(channels) + "\nMAXVAL " + std::to_string(high) +
                             "\nTUPLTYPE " + (channels == 4 ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  // Room for the samples: 12,000,000 pixels times the channels times 1 or 2 bytes, which is
  // 72,000,000 for 16-bit RGB.
  bytes.reserve(bytes.size() + size_t{kPixels} * channels * (wide ? 2 : 1));
  // 255 * 257 = 65535, so an 8-bit level maps onto the full 16-bit range.
  const int scale = wide ? 257 : 1;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double wave = std::sin(x * 0.004 + 2 * std::sin(y * 0.003)) * 60;
      // Red rises about 40..220 across the frame and blue falls 200..50, both moved by the ±60
      // wave; green rises 30..230 down the frame; alpha is 128 plus twice the wave, 8..248.
      int v[4] = {40 + 180 * x / kWidth + static_cast<int>(wave), 30 + 200 * y / kHeight,
                  200 - 150 * x / kWidth + static_cast<int>(wave / 2), 128 + static_cast<int>(wave * 2)};
      for (int c = 0; c < channels; ++c) {
        // In 16 bits the noise is scaled by 97: v = 100 with noise 5 gives 25700 + 485 = 26185,
        // which is then clamped to 0..high.
        const int sample = Clamp(v[c] * scale + Noise() * (wide ? 97 : 1), high);
        // Wide samples are written most significant byte first, as PAM stores them.
        if (wide) bytes.push_back(static_cast<uint8_t>(sample >> 8));
        bytes.push_back(static_cast<uint8_t>(sample));
      }
    }
  return bytes;
}

// Areas of a few flat colours plus a band of 200 greys: an 8-bit palette.
std::vector<uint8_t> MakeIndexed() {
  const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  static const uint8_t kColours[6][3] = {{250, 250, 250}, {20, 60, 160}, {200, 40, 40},
                                         {40, 160, 60},   {240, 200, 0}, {30, 30, 30}};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // The first 40 rows of every 500 are a grey band, six bands in all. Greys run 20..219, so
      // with the six colours the picture holds at most 206 colours and fits a 256-entry palette.
      if (y % 500 < 40) {
        const auto g = static_cast<uint8_t>(20 + (x + y) % 200);
        bytes.insert(bytes.end(), {g, g, g});
        continue;
      }
      const double area = std::sin(x * 0.0023 + std::sin(y * 0.0011)) + std::cos(y * 0.0031 - 0.5 * std::sin(x * 0.0017));
      // area lies in -2..2, so (area + 2) * 1.49 truncates to 0..5 and picks one of the six
      // colours.
      const uint8_t* c = kColours[static_cast<int>((area + 2) * 1.49) % 6];
      bytes.insert(bytes.end(), c, c + 3);
    }
  return bytes;
}

const bench::TBenchFiles& TheFiles() {
  // No gamma, chromaticity or background chunks: every decoder returns the stored samples.
  const std::string plain = "-define png:exclude-chunks=gAMA,cHRM,bKGD,date,tIME,sRGB,zTXt,tEXt,iCCP ";
  // Entries follow the BenchFile order, kRGB to kAdam7; the Adam7 file uses the RGB generator and
  // differs only by -interlace PNG. No header check is passed.
  static const bench::TBenchFiles files(
      "png", {{[] { return MakePhoto(3, false); }, plain + "-interlace none", "-rgb.png", nullptr, "PNG24:"},
              {[] { return MakePhoto(4, false); }, plain + "-interlace none", "-rgba.png", nullptr, "PNG32:"},
              {MakeIndexed, plain + "-interlace none", "-palette.png", nullptr, "PNG8:"},
              {[] { return MakePhoto(3, true); }, plain + "-interlace none", "-rgb16.png", nullptr, "PNG48:"},
              {[] { return MakePhoto(3, false); }, plain + "-interlace PNG", "-adam7.png", nullptr, "PNG24:"}});
  return files;
}

std::string PathFor(benchmark::State& state, BenchFile file) { return TheFiles().PathFor(state, file); }

// libpng's rows. With `rgba` every format becomes 8-bit RGBA (for the
// comparison); without, the rows stay as stored (the timed decode).
bool DecodeWithLibpng(const std::string& path, bool rgba, std::vector<uint8_t>& pixels, size_t& rowBytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error after this point; the read struct and the file are
  // released and false is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  if (rgba) {
    // Palette entries expand to RGB, 16-bit samples keep their high byte, grey becomes RGB and
    // 0xFF alpha is added where none is stored. Every row then holds 4 bytes per pixel, as
    // CompareWithLibpng reads them.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  // Without this call png_read_image would not merge Adam7's seven passes into whole rows.
  png_set_interlace_handling(png);
  // The row size reflects the transforms only after this call: 16000 bytes for RGBA output, 24000
  // for 16-bit RGB as stored.
  png_read_update_info(png, info);
  rowBytes = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  pixels.resize(rowBytes * height);
  std::vector<png_bytep> rows(height);
  // Every row pointer points into the one buffer, rowBytes apart.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

// Labels the benchmark when our picture differs from libpng's by more than
// the 16-bit reduction's rounding (libpng keeps the high byte, we divide).
void CompareWithLibpng(benchmark::State& state, BenchFile file, const TBitmap& ours) {
  std::vector<uint8_t> pixels;
  size_t rowBytes = 0;
  if (!DecodeWithLibpng(TheFiles().Path(file), true, pixels, rowBytes)) {
    state.SetLabel("libpng could not load the file");
    return;
  }
  if (ours.Width() != kWidth || ours.Height() != kHeight) {
    state.SetLabel("size differs from libpng's");
    return;
  }
  // libpng's high byte and a rounded division can differ by one: 0x80FF is 33023, whose high byte
  // is 128, while 33023 / 257 is about 128.5.
  const int tolerance = file == kRGB16 ? 1 : 0;
  // Only the RGBA file stores alpha; elsewhere libpng's filler is 0xFF and alpha is not compared.
  const bool alpha = file == kRGBA;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = pixels.data() + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 4;
      const TRGBA c = ours.GetPixel(x, y);
      if (std::abs(c.r - p[0]) > tolerance || std::abs(c.g - p[1]) > tolerance || std::abs(c.b - p[2]) > tolerance ||
          (alpha && c.a != p[3])) {
        // Only the first differing pixel is named, and the scan stops there.
        state.SetLabel("differs from libpng at " + std::to_string(x) + "," + std::to_string(y));
        return;
      }
    }
}

void BM_PNG_Zembo(benchmark::State& state, BenchFile file) {
  bench::TimeOurLoads<TPNGGraphic>(state, PathFor(state, file), kPixels,
                                   [&](const TPNGGraphic& ours) { CompareWithLibpng(state, file, ours); });
}

void BM_PNG_Libpng(benchmark::State& state, BenchFile file) {
  const std::string path = PathFor(state, file);
  // An empty path skips the timed loop.
  if (path.empty()) return;
  std::vector<uint8_t> pixels;
  size_t rowBytes = 0;
  for (auto _ : state) {
    // The rows stay untransformed, so libpng does only what decoding the stored rows needs; the
    // buffer is reused between iterations.
    if (!DecodeWithLibpng(path, false, pixels, rowBytes)) {
      state.SkipWithError("libpng could not load the file");
      break;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  // Items are pixels, as for every decoder here, so the rates compare directly.
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_PNG_Stb(benchmark::State& state, BenchFile file) {
  bench::TimePeerLoads(state, PathFor(state, file), kPixels, bench::LoadWithStbImage);
}

void BM_PNG_Spng(benchmark::State& state, BenchFile file) {
  const std::string path = PathFor(state, file);
  if (path.empty()) return;
  std::vector<uint8_t> pixels;
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    // A fresh context and file handle are made each iteration, so opening is timed as it is for
    // libpng.
    spng_ctx* ctx = spng_ctx_new(0);
    size_t size = 0;
    // A file that cannot be opened is given error 1, so it ends in the same cleanup and message as
    // a libspng failure.
    int error = f == nullptr ? 1 : spng_set_png_file(ctx, f);
    // SPNG_FMT_PNG asks for the samples in the file's own format, matching libpng's untransformed
    // decode.
    if (error == 0) error = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
    if (error == 0) {
      pixels.resize(size);
      error = spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_PNG, 0);
    }
    // The context is freed and the file closed on every path before any error is reported.
    spng_ctx_free(ctx);
    if (f != nullptr) std::fclose(f);
    if (error != 0) {
      state.SkipWithError("libspng could not load the file");
      break;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// Each file registers our decoder first, then libpng, stb_image and libspng.
BENCHMARK_CAPTURE(BM_PNG_Zembo, RGB8, kRGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Libpng, RGB8, kRGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Stb, RGB8, kRGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Spng, RGB8, kRGB)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_PNG_Zembo, RGBA8, kRGBA)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Libpng, RGBA8, kRGBA)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Stb, RGBA8, kRGBA)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Spng, RGBA8, kRGBA)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_PNG_Zembo, Palette8, kPalette)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Libpng, Palette8, kPalette)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Stb, Palette8, kPalette)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Spng, Palette8, kPalette)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_PNG_Zembo, RGB16, kRGB16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Libpng, RGB16, kRGB16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Stb, RGB16, kRGB16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Spng, RGB16, kRGB16)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_PNG_Zembo, Adam7RGB8, kAdam7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Libpng, Adam7RGB8, kAdam7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Stb, Adam7RGB8, kAdam7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG_Spng, Adam7RGB8, kAdam7)->Unit(benchmark::kMillisecond);
}  // namespace
