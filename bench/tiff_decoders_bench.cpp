// The TIFF strip decoders against libtiff, with FreeImage's whole-file load
// beside them, on files ImageMagick writes: a 4000 × 3000 photo-like RGB
// picture in LZW strips with and without the horizontal predictor, a
// 1728 × 2200 Group 3 fax page and a 4000 × 3000 Group 4 page. Each pass opens the file and reads and
// decodes every strip into one image buffer, as a reader would (without
// the colour conversion that follows). Before timing, our image is compared
// byte for byte with libtiff's.
#include <benchmark/benchmark.h>

#include <FreeImage.h>
#include <tiffio.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.h"
#include "compression/ccitt.h"
#include "compression/lzw.h"
#include "graphic/raster_graphic.h"

namespace {

using namespace zembo;

enum BenchFile { kLZW, kLZWPredictor, kFax, kFax4, kFileCount };

// Smooth gradients with a little noise.
std::vector<uint8_t> MakePhoto() { return bench::WavyPhotoPPM(4000, 3000, 11, 3); }

// A page of text-like marks: lines of word-sized blocks of strokes.
std::vector<uint8_t> MakeFaxPage(int width, int height) {
  std::vector<uint8_t> bytes = bench::PpmHeader(width, height);
  bytes.reserve(bytes.size() + static_cast<size_t>(width) * height * 3);
  // A fixed seed makes every run build the same page, and so the same file.
  uint32_t seed = 5;
  auto random = [&seed] {
    // A linear congruential step. Only the top 16 bits are handed out, because the low bits of
    // such a generator repeat with short periods.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16;
  };
  // One byte per pixel records ink (1) or paper (0). It is widened to RGB only at the end.
  std::vector<uint8_t> ink(static_cast<size_t>(width) * height, 0);
  // Text lines start 150 rows down and are 42 rows apart. The loop stops once a line plus 30 rows
  // would pass 150 rows above the bottom. Each mark ends at row line + 23, so every mark stays
  // inside the page.
  for (int line = 150; line + 30 < height - 150; line += 42)
    for (int x = 120; x < width - 200;) {
      // Words are 30 to 149 pixels wide. Their marks sit every 12 columns. Each mark is 3 to 7
      // columns wide and starts 0 to 7 rows below the line's top. Since x < width − 200, the
      // rightmost column is below width − 200 + 149 + 6, which stays inside the row.
      const int word = 30 + static_cast<int>(random() % 120);
      for (int glyph = x; glyph < x + word; glyph += 12)
        for (int y = line + static_cast<int>(random() % 8); y < line + 24; ++y)
          for (int dx = 0; dx < 3 + static_cast<int>(random() % 5); ++dx) ink[static_cast<size_t>(y) * width + static_cast<size_t>(glyph + dx)] = 1;
      // Words are separated by a 14-pixel gap.
      x += word + 14;
    }
  // Ink becomes black and paper white, as three equal bytes per pixel after the PPM header.
  for (uint8_t i : ink) bytes.insert(bytes.end(), 3, i ? 0 : 255);
  return bytes;
}

// The check looks only for the "II" or "MM" byte-order mark and at least 8 bytes. An empty string
// means it passed, and any other string is the reason it failed.
std::string CheckTiff(const std::vector<uint8_t>& b) {
  if (b.size() < 8 || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return "not a TIFF";
  return {};
}

// The list is built on the first call and kept. Its four entries follow the order of BenchFile.
// The convert options choose LZW with predictor 1 (none) or 2 (horizontal), Group 3 fax with a
// monochrome image, or Group 4.
const bench::TBenchFiles& TheFiles() {
  static const bench::TBenchFiles files(
      "tiff", {{MakePhoto, "-compress LZW -define tiff:predictor=1", "-lzw.tif", CheckTiff, ""},
               {MakePhoto, "-compress LZW -define tiff:predictor=2", "-lzw-predictor.tif", CheckTiff, ""},
               {[] { return MakeFaxPage(1728, 2200); }, "-monochrome -compress Fax", "-fax.tif", CheckTiff, ""},
               {[] { return MakeFaxPage(4000, 3000); }, "-monochrome -compress Group4", "-g4.tif", CheckTiff, ""}});
  return files;
}

// Where the strips are and what they hold, as libtiff reads the directory.
struct TStripLayout {
  // Compression stays 0 when the tag cannot be read, and DecodeOurs then refuses the file.
  uint32_t width = 0, height = 0, rowsPerStrip = 0, compression = 0, predictor = 1, samples = 1, bits = 8;
  uint32_t fillOrder = 1, faxOptions = 0;
  std::vector<uint64_t> offsets, counts;
  size_t rowBytes = 0;
};

// When the file cannot be opened, the layout comes back with zero sizes and no strips.
TStripLayout ReadLayout(const std::string& path) {
  TStripLayout layout;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return layout;
  uint16_t value16 = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &layout.rowsPerStrip);
  if (TIFFGetField(tiff, TIFFTAG_COMPRESSION, &value16)) layout.compression = value16;
  if (TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &value16)) layout.predictor = value16;
  if (TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &value16)) layout.samples = value16;
  if (TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &value16)) layout.bits = value16;
  if (TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &value16)) layout.fillOrder = value16;
  // Group 3 and Group 4 keep their option bits in different tags. The tag asked for follows the
  // compression just read.
  TIFFGetField(tiff, layout.compression == COMPRESSION_CCITTFAX4 ? TIFFTAG_GROUP4OPTIONS : TIFFTAG_GROUP3OPTIONS,
               &layout.faxOptions);
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  // These arrays belong to libtiff. They are copied into the layout before TIFFClose releases
  // them.
  TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets);
  TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts);
  const uint32_t strips = TIFFNumberOfStrips(tiff);
  if (offsets && counts) {
    layout.offsets.assign(offsets, offsets + strips);
    layout.counts.assign(counts, counts + strips);
  }
  // Rows are rounded up to whole bytes. A 1728-pixel one-bit fax row is (1728 + 7) / 8 = 216
  // bytes. A 4000-pixel RGB row with 8-bit samples is 12000 bytes.
  layout.rowBytes = (size_t{layout.width} * layout.samples * layout.bits + 7) / 8;
  TIFFClose(tiff);
  return layout;
}

// Our decode: the strips read from the file and decoded into image.
bool DecodeOurs(const std::string& path, const TStripLayout& layout, std::vector<uint8_t>& image) {
  std::unique_ptr<TDecoder> decoder;
  // The decoder follows the compression tag. Fill order 2 means the bits in each byte run from the
  // low end. Any other compression returns false before the file is opened.
  if (layout.compression == COMPRESSION_LZW)
    decoder = std::make_unique<TTIFFLZWDecoder>();
  else if (layout.compression == COMPRESSION_CCITTFAX3)
    decoder = std::make_unique<TCCITTFax3Decoder>(layout.faxOptions, layout.fillOrder == 2, false, layout.width);
  else if (layout.compression == COMPRESSION_CCITTFAX4)
    decoder = std::make_unique<TCCITTFax4Decoder>(layout.faxOptions, layout.fillOrder == 2, layout.width);
  else
    return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> strip;
  // One decoder serves every strip. It is started once before the first strip and finished after
  // the last.
  decoder->StartDecoding();
  for (size_t s = 0; s < layout.offsets.size(); ++s) {
    strip.resize(layout.counts[s]);
    std::fseek(file, static_cast<long>(layout.offsets[s]), SEEK_SET);
    // A short read ends the loop, but the function still returns true. Rows that were not decoded
    // keep what the buffer held.
    if (std::fread(strip.data(), 1, strip.size(), file) != strip.size()) break;
    // Strip s starts at row s × rowsPerStrip, and the last strip may hold fewer rows. For example,
    // with 3000 rows and 16 per strip, strip 187 starts at row 2992 and holds 8 rows.
    const uint32_t firstRow = static_cast<uint32_t>(s) * layout.rowsPerStrip;
    const uint32_t rows = std::min(layout.rowsPerStrip, layout.height - firstRow);
    const uint8_t* source = strip.data();
    uint8_t* dest = image.data() + firstRow * layout.rowBytes;
    // The output count covers only this strip's rows, at this strip's place in the image.
    decoder->DecodeBlock(source, dest, static_cast<int32_t>(strip.size()), static_cast<int32_t>(rows * layout.rowBytes));
    // The horizontal predictor is undone in place on each decoded row of this strip.
    if (layout.predictor == 2)
      for (uint32_t y = 0; y < rows; ++y) UndoPredictor3(dest + y * layout.rowBytes, layout.width - 1);
  }
  decoder->FinishDecoding();
  std::fclose(file);
  return true;
}

// libtiff's decode of the same strips.
bool DecodeLibtiff(const std::string& path, const TStripLayout& layout, std::vector<uint8_t>& image) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return false;
  const uint32_t strips = TIFFNumberOfStrips(tiff);
  bool ok = true;
  // The loop stops at the first strip libtiff fails on. TIFFReadEncodedStrip reports a failure as
  // −1. The size passed covers only the strip's rows.
  for (uint32_t s = 0; s < strips && ok; ++s) {
    const uint32_t firstRow = s * layout.rowsPerStrip;
    const uint32_t rows = std::min(layout.rowsPerStrip, layout.height - firstRow);
    ok = TIFFReadEncodedStrip(tiff, s, image.data() + firstRow * layout.rowBytes,
                              static_cast<tmsize_t>(rows * layout.rowBytes)) >= 0;
  }
  TIFFClose(tiff);
  return ok;
}

void Ours(benchmark::State& state, BenchFile file) {
  const std::string path = TheFiles().PathFor(state, file);
  if (path.empty()) return;
  const TStripLayout layout = ReadLayout(path);
  // Both buffers start zeroed, so rows that neither decoder writes still compare equal.
  std::vector<uint8_t> ours(layout.rowBytes * layout.height), theirs(ours.size());
  if (!DecodeOurs(path, layout, ours) || !DecodeLibtiff(path, layout, theirs)) {
    state.SkipWithError("the file could not be decoded");
    return;
  }
  // A mismatch only labels the result. The benchmark is still timed.
  if (ours != theirs) state.SetLabel("differs from libtiff");
  for (auto _ : state) {
    // The image buffer is allocated inside each pass, as in Libtiff, so allocation is timed in
    // both.
    std::vector<uint8_t> image(layout.rowBytes * layout.height);
    DecodeOurs(path, layout, image);
    benchmark::DoNotOptimize(image.data());
  }
  // Items are pixels. The 4000 × 3000 files count 12,000,000 per pass, so the rates compare across
  // files.
  state.SetItemsProcessed(state.iterations() * int64_t{layout.width} * layout.height);
}

void Libtiff(benchmark::State& state, BenchFile file) {
  const std::string path = TheFiles().PathFor(state, file);
  if (path.empty()) return;
  const TStripLayout layout = ReadLayout(path);
  // libtiff's warnings are not printed during the timed passes.
  TIFFSetWarningHandler(nullptr);
  for (auto _ : state) {
    std::vector<uint8_t> image(layout.rowBytes * layout.height);
    DecodeLibtiff(path, layout, image);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{layout.width} * layout.height);
}

void FreeImage(benchmark::State& state, BenchFile file) {
  const std::string path = TheFiles().PathFor(state, file);
  if (path.empty()) return;
  // The layout is read only for the pixel count reported below.
  const TStripLayout layout = ReadLayout(path);
  for (auto _ : state) {
    FIBITMAP* bitmap = FreeImage_Load(FIF_TIFF, path.c_str(), TIFF_DEFAULT);
    if (bitmap == nullptr) {
      state.SkipWithError("FreeImage could not load the file");
      // A failed load marks the benchmark as an error and stops the passes.
      break;
    }
    benchmark::DoNotOptimize(FreeImage_GetBits(bitmap));
    FreeImage_Unload(bitmap);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{layout.width} * layout.height);
}

// Ours and the peers interleaved, file by file.
BENCHMARK_CAPTURE(Ours, lzw, kLZW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, lzw, kLZW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FreeImage, lzw, kLZW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, lzw_predictor, kLZWPredictor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, lzw_predictor, kLZWPredictor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FreeImage, lzw_predictor, kLZWPredictor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, fax, kFax)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, fax, kFax)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FreeImage, fax, kFax)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, fax_group4, kFax4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, fax_group4, kFax4)->Unit(benchmark::kMillisecond);
// Each file is registered with all three readers one after another, so their results appear side
// by side.
BENCHMARK_CAPTURE(FreeImage, fax_group4, kFax4)->Unit(benchmark::kMillisecond);

}  // namespace
