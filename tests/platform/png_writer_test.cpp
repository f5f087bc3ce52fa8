/*
 * Tests the PNG encoder by building small bitmaps in each pixel format, encoding them with
 * EncodePNG and taking the resulting file apart again. Chunks splits the file and checks every
 * CRC, ReadHeader reads IHDR and PLTE on top of that, and ReadPngBytes decodes the pixels. The
 * decoded pixels are compared with RGBA bytes that Flatten builds from the expected colours.
 * PutPixel writes raw values into a bitmap the way each format packs them, so the tests control
 * every bit, padding included. RowFilterTypes inflates the IDAT stream to show which filter type
 * each row received.
 */
#include "platform/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "formats/png.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/scratch_directory.h"

namespace zembo {
namespace {

using testing::ReadPngBytes;
using testing::RgbaImage;

// Type holds the four type bytes as text; data holds only the payload, without the length and CRC
// around it.
struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// Reads four bytes most significant first, the order PNG uses for lengths, CRCs and IHDR fields;
// for example, bytes 00 00 01 02 give 258.
uint32_t BigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Splits a PNG into its chunks, checking the signature, every length and CRC.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& png) {
  static const uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  std::vector<Chunk> chunks;
  EXPECT_GE(png.size(), 8u);
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
    ADD_FAILURE() << "no PNG signature";
    return chunks;
  }
  size_t pos = 8;
  while (pos < png.size()) {
    // Every chunk needs at least 12 bytes: four of length, four of type and four of CRC, even when
    // its data is empty.
    if (png.size() - pos < 12) {
      ADD_FAILURE() << "truncated chunk at " << pos;
      break;
    }
    uint32_t length = BigEndian(&png[pos]);
    // Written as a subtraction so that a length near 2^32 cannot wrap pos + 12 + length; the check
    // above guarantees the left side does not underflow.
    if (png.size() - pos - 12 < length) {
      ADD_FAILURE() << "chunk length past the end at " << pos;
      break;
    }
    Chunk chunk{std::string(reinterpret_cast<const char*>(&png[pos + 4]), 4),
                std::vector<uint8_t>(png.begin() + pos + 8, png.begin() + pos + 8 + length)};
    // The CRC covers the type and the data but not the length, starting from crc32's initial value
    // 0.
    uLong crc = crc32(0, &png[pos + 4], 4 + length);
    EXPECT_EQ(BigEndian(&png[pos + 8 + length]), crc) << chunk.type << " CRC";
    chunks.push_back(std::move(chunk));
    pos += 12 + length;
  }
  return chunks;
}

// colourType starts at -1 so that a header which was never read cannot pass for greyscale type 0;
// paletteEntries stays 0 when there is no PLTE.
struct Header {
  uint32_t width = 0, height = 0;
  int depth = 0, colourType = -1;
  size_t paletteEntries = 0;
};

// Reads IHDR and PLTE and checks the chunk order a decoder relies on.
Header ReadHeader(const std::vector<uint8_t>& png) {
  Header h;
  std::vector<Chunk> chunks = Chunks(png);
  // Chunks has already reported why the file is unusable, so the default header is returned and
  // the comparisons that follow fail.
  if (chunks.empty()) return h;
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_TRUE(chunks.back().data.empty());
  const std::vector<uint8_t>& ihdr = chunks.front().data;
  // IHDR is always 13 bytes: width, height, depth, colour type, compression, filter method and
  // interlace.
  if (ihdr.size() != 13) {
    ADD_FAILURE() << "IHDR of " << ihdr.size() << " bytes";
    return h;
  }
  h.width = BigEndian(&ihdr[0]);
  h.height = BigEndian(&ihdr[4]);
  h.depth = ihdr[8];
  h.colourType = ihdr[9];
  EXPECT_EQ(ihdr[10], 0);  // compression
  EXPECT_EQ(ihdr[11], 0);  // filter method
  EXPECT_EQ(ihdr[12], 0);  // no interlace
  // Once any other chunk follows an IDAT, dataEnded is set, and a later IDAT is then reported as
  // out of order.
  bool seenData = false, dataEnded = false;
  for (const Chunk& c : chunks) {
    if (c.type == "PLTE") {
      EXPECT_FALSE(seenData) << "PLTE after IDAT";
      EXPECT_EQ(c.data.size() % 3, 0u);
      // Each entry is three bytes of RGB; if the file held more than one PLTE, the last one would
      // set the count.
      h.paletteEntries = c.data.size() / 3;
    }
    if (c.type == "IDAT") {
      EXPECT_FALSE(dataEnded) << "IDAT chunks not consecutive";
      seenData = true;
    } else if (seenData) {
      dataEnded = true;
    }
  }
  EXPECT_TRUE(seenData);
  return h;
}

// Puts raw pixel values into a bitmap row the way its format lays them out.
void PutPixel(TBitmap& bitmap, int32_t x, int32_t y, uint32_t value) {
  // In 1-bit rows the leftmost pixel is the high bit, so x = 3 uses mask 0x10; in 4-bit rows even
  // x is the high nibble. Only the bits of the pixel change, which keeps neighbouring pixels and
  // padding bits intact. Wider formats store the value's low byte first; the expectations below
  // read 0x010203 as red 1, green 2, blue 3.
  uint8_t* row = bitmap.ScanLine(y);
  switch (bitmap.PixelFormat()) {
    case TPixelFormat::pf1bit:
      row[x / 8] =
          static_cast<uint8_t>((row[x / 8] & ~(0x80 >> (x % 8))) | ((value & 1) << (7 - x % 8)));
      break;
    case TPixelFormat::pf4bit:
      row[x / 2] = static_cast<uint8_t>(x % 2 ? (row[x / 2] & 0xF0) | (value & 15)
                                              : (row[x / 2] & 0x0F) | ((value & 15) << 4));
      break;
    case TPixelFormat::pf8bit: row[x] = static_cast<uint8_t>(value); break;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit:
      row[2 * x] = static_cast<uint8_t>(value);
      row[2 * x + 1] = static_cast<uint8_t>(value >> 8);
      break;
    case TPixelFormat::pf24bit:
      for (int i = 0; i < 3; ++i) row[3 * x + i] = static_cast<uint8_t>(value >> (8 * i));
      break;
    default:
      // Covers pf32bit and pfDevice, both written as four bytes per pixel.
      for (int i = 0; i < 4; ++i) row[4 * x + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void Shape(TBitmap& bitmap, TPixelFormat format, int32_t width, int32_t height) {
  bitmap.SetPixelFormat(format);
  bitmap.SetSize(width, height);
}

// Spreads 2^bits greys evenly over 0 to 255; with 4 bits the step is 17, so index 7 gives 119.
TPaletteEntries GreyRamp(int bits) {
  TPaletteEntries palette;
  int levels = 1 << bits;
  for (int i = 0; i < levels; ++i) {
    auto v = static_cast<uint8_t>(i * 255 / (levels - 1));
    palette.push_back({v, v, v, 0});
  }
  return palette;
}

// Lays out the bytes as R, G, B, A per pixel, the same layout that the decoded pixels are compared
// in.
std::vector<uint8_t> Flatten(const std::vector<TRGBA>& pixels) {
  std::vector<uint8_t> out;
  for (const TRGBA& p : pixels) out.insert(out.end(), {p.r, p.g, p.b, p.a});
  return out;
}

// One row of raw values and the colours they must come out as. The image is
// two rows: the values, then the same values in reverse order.
struct FormatCase {
  const char* name;
  TPixelFormat format;
  std::optional<TPaletteEntries> palette;  // none: the format's default
  // Passed to SetHasAlpha; in these cases only the 32-bit and device formats are expected to
  // produce colour type 6.
  bool alpha;
  std::vector<uint32_t> raw;
  std::vector<TRGBA> expected;
  // Expected IHDR colour type: 0 grey, 2 RGB, 3 palette, 6 RGBA.
  int colourType;
  int depth;
  size_t paletteEntries;
};

// The expectations fix how the high-colour formats widen: a 5-bit value v is expected as (v << 3)
// | (v >> 2), so 16 becomes 132. In 5-6-5, green 32 becomes 130. A palette that only holds greys
// is expected to become greyscale type 0 with no PLTE.
TEST(PngWriter, EveryPixelFormatEncodesExactly) {
  const TRGBA black{0, 0, 0, 255}, white{255, 255, 255, 255};
  const TPaletteEntries twoColours{{200, 10, 20, 0}, {5, 6, 250, 0}};
  const std::vector<FormatCase> cases = {
      {"1-bit black and white is grey", TPixelFormat::pf1bit, std::nullopt, false,
       {0, 1, 1, 0, 1}, {black, white, white, black, white}, 0, 1, 0},
      {"1-bit colours", TPixelFormat::pf1bit, twoColours, false,
       {1, 0, 1}, {{5, 6, 250, 255}, {200, 10, 20, 255}, {5, 6, 250, 255}}, 3, 1, 2},
      {"4-bit VGA palette", TPixelFormat::pf4bit, std::nullopt, false,
       {0, 1, 7, 8, 9, 15, 12},
       {black, {128, 0, 0, 255}, {192, 192, 192, 255}, {128, 128, 128, 255}, {255, 0, 0, 255},
        white, {0, 0, 255, 255}},
       3, 4, 16},
      {"4-bit grey ramp", TPixelFormat::pf4bit, GreyRamp(4), false,
       {0, 1, 14, 15, 7},
       {black, {17, 17, 17, 255}, {238, 238, 238, 255}, white, {119, 119, 119, 255}}, 0, 4, 0},
      {"8-bit default palette", TPixelFormat::pf8bit, std::nullopt, false,
       {0, 15, 16, 67, 231, 232, 255}, {black, white, black, {51, 102, 153, 255}, white,
                                        {8, 8, 8, 255}, {238, 238, 238, 255}}, 3, 8, 256},
      {"8-bit grey ramp", TPixelFormat::pf8bit, GreyRamp(8), false,
       {0, 1, 128, 254, 255},
       {black, {1, 1, 1, 255}, {128, 128, 128, 255}, {254, 254, 254, 255}, white}, 0, 8, 0},
      {"15-bit", TPixelFormat::pf15bit, std::nullopt, false,
       {0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x0421, 0x4210, 0x0000},
       {white, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {8, 8, 8, 255},
        {132, 132, 132, 255}, black}, 2, 8, 0},
      {"16-bit 5-6-5", TPixelFormat::pf16bit, std::nullopt, false,
       {0xFFFF, 0xF800, 0x07E0, 0x001F, 0x0821, 0x8410, 0x0020},
       {white, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {8, 4, 8, 255},
        {132, 130, 132, 255}, {0, 4, 0, 255}}, 2, 8, 0},
      {"24-bit", TPixelFormat::pf24bit, std::nullopt, false,
       {0x010203, 0xFF0000, 0x00FF00, 0x0000FF, 0x7F8081},
       {{1, 2, 3, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {127, 128, 129, 255}},
       2, 8, 0},
      {"32-bit without alpha ignores the fourth byte", TPixelFormat::pf32bit, std::nullopt, false,
       {0x00010203, 0x12FF0000, 0xFF00FF00}, {{1, 2, 3, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}},
       2, 8, 0},
      {"32-bit with alpha", TPixelFormat::pf32bit, std::nullopt, true,
       {0x00010203, 0x80FF0000, 0xFF00FF00, 0x01102030},
       {{1, 2, 3, 0}, {255, 0, 0, 128}, {0, 255, 0, 255}, {16, 32, 48, 1}}, 6, 8, 0},
      {"device format", TPixelFormat::pfDevice, std::nullopt, false,
       {0xAB0A0B0C, 0x00FFFFFF}, {{10, 11, 12, 255}, white}, 2, 8, 0},
      {"device format with alpha", TPixelFormat::pfDevice, std::nullopt, true,
       {0x400A0B0C, 0x00FFFFFF}, {{10, 11, 12, 64}, {255, 255, 255, 0}}, 6, 8, 0},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One row per case, so the width is the number of raw values.
    const auto width = static_cast<int32_t>(c.raw.size());
    TBitmap bitmap;
    Shape(bitmap, c.format, width, 2);
    if (c.palette) bitmap.SetPalette(*c.palette);
    bitmap.SetHasAlpha(c.alpha);
    std::vector<TRGBA> expected = c.expected;
    // The second row is the first one reversed, so the two rows differ and the filters that look
    // at the row above are exercised.
    for (int32_t x = 0; x < width; ++x) {
      PutPixel(bitmap, x, 0, c.raw[x]);
      PutPixel(bitmap, x, 1, c.raw[width - 1 - x]);
      expected.push_back(c.expected[width - 1 - x]);
    }

    // Both efforts must give the same header and the same pixels; only the compression work may
    // differ.
    for (TPNGEffort effort : {TPNGEffort::thorough, TPNGEffort::quick}) {
      SCOPED_TRACE(effort == TPNGEffort::quick ? "quick" : "thorough");
      std::vector<uint8_t> png = EncodePNG(bitmap, effort);
      Header h = ReadHeader(png);
      EXPECT_EQ(h.width, static_cast<uint32_t>(width));
      EXPECT_EQ(h.height, 2u);
      EXPECT_EQ(h.colourType, c.colourType);
      EXPECT_EQ(h.depth, c.depth);
      EXPECT_EQ(h.paletteEntries, c.paletteEntries);
      RgbaImage decoded = ReadPngBytes(png);
      EXPECT_EQ(decoded.width, width);
      EXPECT_EQ(decoded.height, 2);
      EXPECT_EQ(decoded.pixels, Flatten(expected));
    }
  }
}

// Indices past the palette read as black; the file must stay valid, so PLTE
// grows with black entries up to the highest index a pixel uses, and never
// holds more entries than the depth can address.
TEST(PngWriter, PaletteCoversEveryIndexUsed) {
  struct Case {
    const char* name;
    TPixelFormat format;
    TPaletteEntries palette;
    std::vector<uint32_t> raw;
    // The number of PLTE entries the file must hold.
    size_t paletteEntries;
  };
  const TPaletteEntries four{{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}, {100, 110, 120, 0}};
  // An index of 10 with a four-colour palette needs 11 entries; a 1-bit image given the 256-entry
  // 8-bit palette is capped at the 2 entries its depth can address.
  const std::vector<Case> cases = {
      {"8-bit index past a short palette", TPixelFormat::pf8bit, four, {0, 3, 10, 2, 1}, 11},
      {"8-bit index 255", TPixelFormat::pf8bit, four, {255, 0}, 256},
      {"8-bit indices inside the palette", TPixelFormat::pf8bit, four, {0, 1, 1}, 4},
      {"4-bit index 15 with two colours", TPixelFormat::pf4bit, {four[0], four[1]}, {1, 15, 0}, 16},
      {"1-bit without a palette", TPixelFormat::pf1bit, {}, {0, 1, 1}, 2},
      {"1-bit without a palette, index 0 only", TPixelFormat::pf1bit, {}, {0, 0}, 1},
      {"1-bit with more entries than it can address", TPixelFormat::pf1bit,
       DefaultPalette(TPixelFormat::pf8bit), {1, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto width = static_cast<int32_t>(c.raw.size());
    TBitmap bitmap;
    Shape(bitmap, c.format, width, 1);
    bitmap.SetPalette(c.palette);
    std::vector<TRGBA> expected;
    for (int32_t x = 0; x < width; ++x) {
      PutPixel(bitmap, x, 0, c.raw[x]);
      // Indices beyond the palette are expected as opaque black.
      TRGBA colour{0, 0, 0, 255};
      if (c.raw[x] < c.palette.size()) {
        const TPaletteEntry& e = c.palette[c.raw[x]];
        colour = {e.peRed, e.peGreen, e.peBlue, 255};
      }
      expected.push_back(colour);
    }
    std::vector<uint8_t> png = EncodePNG(bitmap);
    Header h = ReadHeader(png);
    EXPECT_EQ(h.colourType, 3);
    EXPECT_EQ(h.paletteEntries, c.paletteEntries);
    EXPECT_EQ(ReadPngBytes(png).pixels, Flatten(expected));
  }
}

// Rows of sub-byte formats end inside a byte and are padded to four bytes;
// whatever the padding holds must not reach the file or the palette.
TEST(PngWriter, OddWidthsIgnoreRowPadding) {
  const TPaletteEntries palette{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
  for (TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit}) {
    for (int32_t width : {1, 3, 7, 9}) {
      SCOPED_TRACE(::testing::Message() << BitsPerPixel(format) << "-bit, width " << width);
      // Only two indices fit in 1 bit; the other formats cycle through all three colours.
      const uint32_t indices = format == TPixelFormat::pf1bit ? 2 : 3;
      TBitmap clean;
      Shape(clean, format, width, 3);
      clean.SetPalette(palette);
      std::vector<TRGBA> expected;
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < width; ++x) {
          uint32_t index = static_cast<uint32_t>(x + y) % indices;
          PutPixel(clean, x, y, index);
          const TPaletteEntry& e = palette[index];
          expected.push_back({e.peRed, e.peGreen, e.peBlue, 255});
        }
      TBitmap padded;
      Shape(padded, format, width, 3);
      padded.SetPalette(palette);
      for (int32_t y = 0; y < 3; ++y) {
        // Sets every bit of the row, the padding beyond the width included; because PutPixel keeps
        // the other bits of a shared byte, the unused trailing bits stay 1.
        std::memset(padded.ScanLine(y), 0xFF, padded.RowStride());
        for (int32_t x = 0; x < width; ++x)
          PutPixel(padded, x, y, static_cast<uint32_t>(x + y) % indices);
      }

      std::vector<uint8_t> png = EncodePNG(clean);
      Header h = ReadHeader(png);
      EXPECT_EQ(h.width, static_cast<uint32_t>(width));
      const size_t addressable = size_t{1} << BitsPerPixel(format);
      // For example, the 3-entry palette is cut to 2 entries at 1 bit and kept at 3 entries for 4
      // and 8 bits.
      EXPECT_EQ(h.paletteEntries, std::min(palette.size(), addressable));
      EXPECT_EQ(ReadPngBytes(png).pixels, Flatten(expected));
      // Padding bits must not change a single byte of the file.
      EXPECT_EQ(EncodePNG(padded), png);
    }
  }
}

// Enough incompressible data for many IDAT chunks: the stream must survive
// being cut at chunk boundaries, and every filter choice must undo exactly,
// with either compressor.
TEST(PngWriter, LargeImagesSpanManyDataChunks) {
  // A fixed seed keeps the noise, and so the file sizes, the same on every run.
  std::mt19937 random(7);
  for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit, TPixelFormat::pf8bit}) {
    SCOPED_TRACE(BitsPerPixel(format));
    TBitmap bitmap;
    // Odd width and height, so rows do not fall on round sizes.
    Shape(bitmap, format, 701, 301);
    bitmap.SetHasAlpha(format == TPixelFormat::pf32bit);
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      // Noise in one half, gradients in the other, so rows differ in the filter they favour.
      for (size_t i = 0; i < bitmap.RowStride(); ++i)
        row[i] = y % 2 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i + y);
    }
    for (TPNGEffort effort : {TPNGEffort::thorough, TPNGEffort::quick}) {
      SCOPED_TRACE(effort == TPNGEffort::quick ? "quick" : "thorough");
      std::vector<uint8_t> png = EncodePNG(bitmap, effort);
      size_t dataChunks = 0;
      for (const Chunk& c : Chunks(png)) dataChunks += c.type == "IDAT";
      // More than one IDAT shows that the compressed stream was split across chunks.
      EXPECT_GT(dataChunks, 1u);
      EXPECT_EQ(ReadPngBytes(png).pixels, testing::ToRgba(bitmap).pixels);
    }
  }
}

// The filter type of every row of a thorough file, from its inflated data.
std::vector<uint8_t> RowFilterTypes(const std::vector<uint8_t>& png, size_t rowBytes, size_t rows) {
  std::vector<uint8_t> compressed;
  for (const Chunk& c : Chunks(png))
    if (c.type == "IDAT") compressed.insert(compressed.end(), c.data.begin(), c.data.end());
  // The spare byte lets output that is one byte too long still be inflated, so the size check
  // below can report it.
  std::vector<uint8_t> raw((rowBytes + 1) * rows + 1);
  uLongf size = static_cast<uLongf>(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())), Z_OK);
  // Each row is one filter byte followed by rowBytes data bytes; for 517 RGB pixels that is 1 +
  // 1551 bytes.
  EXPECT_EQ(size, (rowBytes + 1) * rows);
  std::vector<uint8_t> types;
  // Also bounded by the inflated size, so a short stream does not make the loop read rows that
  // were never filled.
  for (size_t y = 0; y < rows && (rowBytes + 1) * y < size; ++y) types.push_back(raw[(rowBytes + 1) * y]);
  return types;
}

// Bands of noise, slopes across and down, flat colour and repeated rows, so
// that the thorough effort picks every filter it has somewhere; the file must
// read back as the same pixels in our reader, libpng and ImageMagick.
TEST(PngWriter, EveryFilterChoiceReadsBackAlikeEverywhere) {
  std::mt19937 random(99);
  testing::ScratchDirectory dir("png-writer");
  for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    const bool alpha = format == TPixelFormat::pf32bit;
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    TBitmap bitmap;
    Shape(bitmap, format, 517, 40);
    bitmap.SetHasAlpha(alpha);
    const size_t pixelBytes = alpha ? 4 : 3;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      for (size_t i = 0; i < static_cast<size_t>(bitmap.Width()) * pixelBytes; ++i) {
        const size_t x = i / pixelBytes, channel = i % pixelBytes;
        // Bands of eight rows: noise, a slope across, a slope down with one bit of noise, flat
        // colour, and then mixed rows for the last eight.
        switch (y / 8) {
          case 0: row[i] = static_cast<uint8_t>(random()); break;
          case 1: row[i] = static_cast<uint8_t>(7 * x + 50 * channel); break;
          case 2: row[i] = static_cast<uint8_t>(9 * y + 30 * channel + (random() & 1)); break;
          case 3: row[i] = static_cast<uint8_t>(channel == 3 ? 255 : 200); break;
          default: row[i] = static_cast<uint8_t>(x + y + ((x * y) & 7)); break;
        }
      }
    }
    const std::vector<uint8_t> png = EncodePNG(bitmap);
    const std::vector<uint8_t> types =
        RowFilterTypes(png, static_cast<size_t>(bitmap.Width()) * pixelBytes, static_cast<size_t>(bitmap.Height()));
    // Types 0, 1, 2 and 4 must each appear in some row; type 3 is not required.
    for (uint8_t type : {0, 1, 2, 4})
      EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << "no row of filter type " << int{type};

    const testing::RgbaImage expected = testing::ToRgba(bitmap);
    EXPECT_EQ(ReadPngBytes(png).pixels, expected.pixels) << "libpng";
    // Reads the same bytes back through the project's own decoder by way of a memory stream.
    TPNGGraphic ours;
    TMemoryStream stream(png);
    ours.LoadFromStream(stream);
    EXPECT_EQ(testing::ToRgba(ours).pixels, expected.pixels) << "our reader";
    const std::string written = (dir.Path() / "written.png").string();
    const std::string peer = (dir.Path() / "peer.png").string();
    {
      TFileStream file(written, fmCreate);
      file.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
    }
    // The png32: prefix asks ImageMagick to write 8-bit RGBA, so its output can be compared with
    // the same expected pixels.
    const testing::ProgramResult r = testing::RunProgram("/usr/bin/convert", {written, "png32:" + peer});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testing::ReadPng(peer).pixels, expected.pixels) << "ImageMagick";
  }
}

TEST(PngWriter, EmptyBitmapIsRefused) {
  // A zero width, a zero height, or both must each be refused with the same message.
  for (auto [width, height] : {std::pair{0, 0}, std::pair{5, 0}, std::pair{0, 5}}) {
    TBitmap bitmap;
    Shape(bitmap, TPixelFormat::pf24bit, width, height);
    try {
      EncodePNG(bitmap);
      ADD_FAILURE() << width << " x " << height << " encoded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Cannot write an empty image");
    }
  }
}

}  // namespace
}  // namespace zembo
