/*
 * Tests the BMP reader and writer against files built byte by byte and against sample images.
 * InfoHeader and BmpFile assemble a file from a Header, a table of masks or palette entries, and
 * pixel bytes, with the pixel offset pointing just past the table. Load feeds such bytes to
 * ReadBitmapFile through a memory stream. Samples must match reference PNGs, damaged files must be
 * refused with the target bitmap unchanged, and large files read from the stream must match
 * ReadDIB on the same bytes in memory. Encoded files must read back pixel for pixel.
 */
#include "platform/bmp_codec.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/byte_order.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/scratch_directory.h"

namespace zembo {
namespace {

using testing::Compare;
using testing::ReadPng;
using testing::SamplePath;
using testing::ToRgba;
using testing::Bytes;
using testing::Put16;
using testing::Put32;
using testing::Cat;

// The defaults describe a 1 x 1, 24-bit, uncompressed picture with one plane and a 40-byte header,
// so each test sets only the fields it needs.
struct Header {
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  uint16_t planes = 1;
  uint32_t size = 40;  // 40, or 56 with the four masks inside
  uint32_t masks[4] = {};
};

// Writes the header fields in file order, with image size and important colours 0, then resizes to
// h.size. A size of 64 pads with zero fields. A size of 16 keeps only size, width, height, planes
// and bit count (4 + 4 + 4 + 2 + 2 bytes), so the compression field first fits at 20.
Bytes InfoHeader(const Header& h) {
  Bytes b;
  Put32(b, h.size);
  Put32(b, static_cast<uint32_t>(h.width));
  Put32(b, static_cast<uint32_t>(h.height));
  Put16(b, h.planes);
  Put16(b, h.bitCount);
  Put32(b, h.compression);
  Put32(b, 0);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, h.colorsUsed);
  Put32(b, 0);
  // The four masks sit at bytes 40 to 55, so they are written only for headers of 56 bytes or
  // more.
  if (h.size >= 56)
    for (uint32_t m : h.masks) Put32(b, m);
  b.resize(h.size, 0);
  return b;
}

// A BMP file: header, then table (masks and/or palette), then pixels, with
// the file header pointing at the pixels.
Bytes BmpFile(const Header& h, const Bytes& table, const Bytes& pixels) {
  Bytes dib = Cat(InfoHeader(h), table);
  Bytes file{'B', 'M'};
  // The file header holds the total size, four zero bytes, then the pixel offset: 14 plus the
  // header and the table.
  Put32(file, static_cast<uint32_t>(14 + dib.size() + pixels.size()));
  Put32(file, 0);
  Put32(file, static_cast<uint32_t>(14 + dib.size()));
  return Cat(Cat(file, dib), pixels);
}

// Builds count four-byte entries ramping from 0 to 255, with the fourth byte 0. Two entries give 0
// and 255; 16 give steps of 17. max(1, count - 1) keeps a single entry from dividing by zero.
Bytes GreyPalette(int count) {
  Bytes b(4 * static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    auto v = static_cast<uint8_t>(i * 255 / std::max(1, count - 1));
    b[4 * i] = b[4 * i + 1] = b[4 * i + 2] = v;
  }
  return b;
}

void Load(const Bytes& bytes, TBitmap& bitmap) {
  TMemoryStream stream(bytes);
  ReadBitmapFile(stream, bitmap);
}

// --- the real-world samples against the peers' decodes -----------------------

struct Sample {
  const char* file;
  TPixelFormat format;
  int differentPixels;  // pixels allowed to differ from the reference, and why
  bool compareAlpha;
  const char* why;
};

// Test names and failure messages show the file, not the struct's bytes.
void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.file; }

// compareAlpha also serves as the expected HasAlpha. differentPixels is nonzero only where the why
// text explains the gap from the reference.
const Sample kSamples[] = {
    {"pal1.bmp", TPixelFormat::pf1bit, 0, false, ""},
    {"pal4.bmp", TPixelFormat::pf4bit, 0, false, ""},
    {"pal4rle.bmp", TPixelFormat::pf4bit, 0, false, ""},
    {"pal8.bmp", TPixelFormat::pf8bit, 0, false, ""},
    {"pal8rle.bmp", TPixelFormat::pf8bit, 0, false, ""},
    {"pal8os2.bmp", TPixelFormat::pf8bit, 0, false, "core header, 3-byte palette"},
    {"pal8topdown.bmp", TPixelFormat::pf8bit, 0, false, "negative height"},
    {"pal8v5.bmp", TPixelFormat::pf8bit, 0, false, "124-byte header"},
    {"rgb16-565.bmp", TPixelFormat::pf16bit, 0, false, ""},
    {"rgb24.bmp", TPixelFormat::pf24bit, 0, false, ""},
    {"rgb32bf.bmp", TPixelFormat::pf32bit, 0, false, "bit fields without alpha"},
    {"rgba32.bmp", TPixelFormat::pf32bit, 0, true, "alpha mask with real alpha: alpha kept"},
    {"pal8rletrns.bmp", TPixelFormat::pf8bit, 0, false,
     "skipped pixels are index 0, as in the reference"},
    {"badrle.bmp", TPixelFormat::pf8bit, 4, false,
     "a run overflows the end of row 3 from the top; the reference wraps the overflow onto "
     "row 2, where 4 pixels (x 27-30) survive; we clip runs at the row end, so they stay index 0"},
    {"blauesglas_8.rle", TPixelFormat::pf8bit, 0, false, ".rle file name"},
};

// Counts the pixels whose red, green or blue differ, and alpha too when asked, over the shorter of
// the two buffers, at four bytes a pixel.
int DifferentPixels(const testing::RgbaImage& a, const testing::RgbaImage& b, bool alpha) {
  int count = 0;
  for (size_t i = 0; i + 3 < a.pixels.size() && i + 3 < b.pixels.size(); i += 4)
    count += a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] ||
             a.pixels[i + 2] != b.pixels[i + 2] || (alpha && a.pixels[i + 3] != b.pixels[i + 3]);
  return count;
}

class BmpSample : public ::testing::TestWithParam<Sample> {};

TEST_P(BmpSample, MatchesReference) {
  const Sample& s = GetParam();
  TBitmap bitmap;
  TFileStream stream(SamplePath(std::string("bmp/") + s.file), fmOpenRead);
  ASSERT_NO_THROW(ReadBitmapFile(stream, bitmap));
  EXPECT_EQ(bitmap.PixelFormat(), s.format);
  EXPECT_EQ(bitmap.HasAlpha(), s.compareAlpha);
  const auto actual = ToRgba(bitmap);
  const auto expected = ReadPng(SamplePath(std::string("bmp/") + s.file + ".ref.png"));
  ASSERT_TRUE(Compare(actual, expected, s.compareAlpha).sameSize);
  EXPECT_LE(DifferentPixels(actual, expected, s.compareAlpha), s.differentPixels) << s.why;
}

// Names each instance after its file, with every non-alphanumeric character turned into an
// underscore: pal8os2.bmp becomes pal8os2_bmp.
INSTANTIATE_TEST_SUITE_P(Samples, BmpSample, ::testing::ValuesIn(kSamples),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// --- damaged and hostile files -------------------------------------------------

struct Corrupt {
  const char* name;
  Bytes bytes;
};

std::vector<Corrupt> CorruptFiles() {
  // A sound 4 x 4 8-bit file of 1094 bytes: 14 + 40 header bytes, 1024 palette bytes, and 16 pixel
  // bytes in rows of exactly 4. Most damaged cases alter this file.
  const Bytes pal8 = BmpFile({.width = 4, .height = 4, .bitCount = 8}, GreyPalette(256), Bytes(16, 7));
  auto cut = [](Bytes b, size_t keep) {
    b.resize(keep);
    return b;
  };
  auto withBits = [](uint16_t bits) {
    return BmpFile({.width = 2, .height = 2, .bitCount = bits}, {}, Bytes(64, 0));
  };
  Bytes rgbMasks;
  for (uint32_t m : {0xFF0000u, 0xFF00u}) Put32(rgbMasks, m);  // the blue mask is missing
  // 14 + 40 + 46 bytes make the 100-byte file the name counts, against 10.8 GB of pixels.
  Bytes huge24 = BmpFile({.width = 60000, .height = 60000, .bitCount = 24}, {}, Bytes(46, 0xFF));
  // Bytes 10 and 11 are the low half of the pixel offset, which was 14 + 40 + 1024 = 1078; as
  // 0xFFFF = 65535 it lies far past the 1094-byte file.
  Bytes pastEnd = pal8;
  pastEnd[10] = 0xFF;  // pixel offset far beyond the file
  pastEnd[11] = 0xFF;
  Bytes noSignature = pal8;
  noSignature[0] = 'X';
  Bytes unknownHeader = pal8;
  // Byte 14 is the low byte of the info header's size field.
  unknownHeader[14] = 64;
  // A core-header file built by hand: a file header with offset 26 = 14 + 12, then the 12-byte
  // header with width, height and planes 1 and bit count 16, padded to 40 bytes.
  Bytes bigCore{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0};
  Put32(bigCore, 12);
  Put16(bigCore, 1);
  Put16(bigCore, 1);
  Put16(bigCore, 1);
  Put16(bigCore, 16);  // the core header has no 16-bit layout
  bigCore.resize(40, 0);
  // Each case breaks one rule: the palette cut 500 bytes into its 1024; colorsUsed 0x40000000, a 4
  // GiB table; 16000 x 16000 one-byte pixels, 256,000,000 bytes, from 38 data bytes; run-length
  // data of one 255-pixel run, three deltas of 255 across and down, and an end of line, for 10000
  // rows; bit counts 7 and 0; two planes; zero or negative sizes; INT32_MIN height, which has no
  // positive counterpart; and run-length or bit-field compression on the wrong bit count.
  return {
      {"file header cut short", cut(pal8, 10)},
      {"not a BMP signature", noSignature},
      {"info header cut short", cut(pal8, 14 + 20)},
      {"unknown header size", unknownHeader},
      {"pixel rows cut short", cut(pal8, pal8.size() - 5)},
      {"palette cut short", cut(pal8, 14 + 40 + 500)},
      {"palette count beyond the data",
       BmpFile({.width = 1, .height = 1, .bitCount = 8, .colorsUsed = 0x40000000}, {}, Bytes(4, 0))},
      {"60000 x 60000 24-bit in 100 bytes", huge24},
      // Under the bitmap's own 2 GiB limit: only the data check stops the allocation.
      {"16000 x 16000 8-bit in 100 bytes",
       BmpFile({.width = 16000, .height = 16000, .bitCount = 8, .colorsUsed = 2}, GreyPalette(2),
               Bytes(38, 0))},
      // Under the 2^28-pixel cap: only the reach of the data refuses it.
      {"RLE8 16000 x 10000 in 100 bytes",
       BmpFile({.width = 16000, .height = 10000, .bitCount = 8, .compression = 1, .colorsUsed = 2},
               GreyPalette(2), {255, 1, 0, 2, 255, 255, 0, 2, 255, 255, 0, 2, 255, 255, 0, 0})},
      {"bit count 7", withBits(7)},
      {"bit count 0", withBits(0)},
      {"two planes", BmpFile({.width = 2, .height = 2, .planes = 2}, {}, Bytes(64, 0))},
      {"width 0", BmpFile({.width = 0, .height = 2}, {}, Bytes(64, 0))},
      {"negative width", BmpFile({.width = -2, .height = 2}, {}, Bytes(64, 0))},
      {"height 0", BmpFile({.width = 2, .height = 0}, {}, Bytes(64, 0))},
      {"smallest height", BmpFile({.width = 2, .height = INT32_MIN}, {}, Bytes(64, 0))},
      {"RLE8 on 4 bits",
       BmpFile({.width = 2, .height = 2, .bitCount = 4, .compression = 1}, GreyPalette(16), {0, 1})},
      {"JPEG compression", BmpFile({.width = 2, .height = 2, .compression = 4}, {}, Bytes(64, 0))},
      {"bit fields on 24 bits", BmpFile({.width = 2, .height = 2, .compression = 3}, {}, Bytes(64, 0))},
      {"bit field masks cut short",
       cut(BmpFile({.width = 1, .height = 1, .bitCount = 32, .compression = 3}, rgbMasks, {}),
           14 + 40 + 8)},
      {"pixel offset past the end", pastEnd},
      {"core header with 16 bits", bigCore},
  };
}

// Every damaged file must raise EInvalidGraphic with the generic message, never another exception,
// and leave the 3 x 2 24-bit bitmap as it was.
TEST(BmpCorrupt, RefusedAndBitmapKept) {
  for (const Corrupt& c : CorruptFiles()) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(3, 2);
    try {
      Load(c.bytes, bitmap);
      ADD_FAILURE() << "accepted";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Bitmap image is not valid");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "wrong exception: " << e.what();
    }
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
  }
}

// A run-length picture may declare any size in a few bytes: beyond the
// pixel limit it is refused with the limit's message, as every reader's is.
TEST(BmpCorrupt, RunLengthPictureBeyondThePixelLimitIsRefusedNamingTheLimit) {
  // 60000 x 60000 is 3,600,000,000 pixels against the limit of 268,435,456 that the message names.
  // The run-length data is the same 16 bytes as in the damaged-file list.
  const Bytes huge = BmpFile({.width = 60000, .height = 60000, .bitCount = 8, .compression = 1, .colorsUsed = 2},
                             GreyPalette(2), {255, 1, 0, 2, 255, 255, 0, 2, 255, 255, 0, 2, 255, 255, 0, 0});
  TBitmap bitmap;
  bitmap.SetSize(3, 2);
  try {
    Load(huge, bitmap);
    ADD_FAILURE() << "accepted";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot load image. The BMP picture of 60000 x 60000 pixels is larger than the limit of 268435456 "
                 "pixels.");
  }
  EXPECT_EQ(bitmap.Width(), 3);
}

// --- large files: rows read straight from the stream ------------------------------

// Files past the reader's first read of headers, whose rows then come from
// the stream: each must decode exactly as the same DIB does from memory,
// padding bytes (filled with 0xEE in the file) included, and leave the
// stream at its end.
struct LargeCase {
  const char* name;
  Header header;
  Bytes table;
  size_t gap = 0;           // bytes between the table and the pixels
  size_t missingTail = 0;   // bytes cut from the end of the pixel data
};

std::vector<LargeCase> LargeCases() {
  Header bottomUp24{.width = 333, .height = 300};  // rows of 999 bytes, padded to 1000
  Header topDown24{.width = 333, .height = -300};
  // The strides work out as follows: 401 one-byte pixels give 404 bytes, 1001 one-bit pixels give
  // 126 bytes rounded to 128, and 301 two-byte pixels give 602 rounded to 604. Even the smallest
  // file, 600 rows of 128, passes 70000 bytes.
  Header grey8{.width = 401, .height = 200, .bitCount = 8};
  Header mono1{.width = 1001, .height = 600, .bitCount = 1};
  Header rgb565{.width = 301, .height = 200, .bitCount = 16, .compression = 3};
  // A 56-byte header holds its four masks itself, so this case needs no table.
  Header argb32{.width = 200, .height = 120, .bitCount = 32, .compression = 3, .size = 56,
                .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}};
  Header plain32{.width = 200, .height = 120, .bitCount = 32};
  Header rle8{.width = 400, .height = 400, .bitCount = 8, .compression = 1};
  Bytes masks565;
  Put32(masks565, 0xF800);
  Put32(masks565, 0x07E0);
  Put32(masks565, 0x001F);
  // missingTail 1 cuts the file's last byte, which is the 0xEE padding of the top row, stored last
  // in a bottom-up file.
  return {
      {"24-bit bottom-up with padding", bottomUp24, {}},
      {"24-bit top-down", topDown24, {}},
      {"last row's padding missing", bottomUp24, {}, 0, 1},
      {"pixels far past the headers", grey8, GreyPalette(256), 70000},
      {"8-bit palette", grey8, GreyPalette(256)},
      {"1-bit", mono1, GreyPalette(2)},
      {"16-bit 5-6-5 masks", rgb565, masks565},
      {"32-bit with alpha mask", argb32, {}},
      {"32-bit without masks", plain32, {}},
      {"run-length data, decoded from memory", rle8, GreyPalette(256)},
      // OS/2 2.x headers: the full one and shortened ones.
      {"OS/2 2.x 64-byte header, 24-bit", Header{.width = 333, .height = 300, .size = 64}, {}},
      {"OS/2 2.x 16-byte header, 8-bit palette", Header{.width = 401, .height = 200, .bitCount = 8, .size = 16},
       GreyPalette(256)},
      {"OS/2 2.x 24-byte header, 1-bit", Header{.width = 1001, .height = 600, .bitCount = 1, .size = 24},
       GreyPalette(2)},
      {"OS/2 2.x 20-byte header, run-length", Header{.width = 400, .height = 400, .bitCount = 8, .compression = 1,
                                                     .size = 20}, GreyPalette(256)},
  };
}

// Builds |height| rows of stride bytes after gap bytes of 0x55, drawing pixel bytes from the top
// byte of a fixed-seed generator and setting padding to 0xEE. For run-length data each byte pair
// is a count of 2 and an index; since the count is never 0, the data holds runs and no escapes.
Bytes LargeFile(const LargeCase& c) {
  const int64_t rows = c.header.height < 0 ? -int64_t{c.header.height} : c.header.height;
  const size_t rowBytes = (static_cast<size_t>(c.header.width) * c.header.bitCount + 7) / 8;
  const size_t stride = (rowBytes + 3) / 4 * 4;
  Bytes pixels(c.gap, 0x55);
  uint32_t seed = 7;
  for (int64_t y = 0; y < rows; ++y) {
    for (size_t x = 0; x < stride; ++x) {
      seed = seed * 1664525u + 1013904223u;
      if (c.header.compression == 1)  // a run of two pixels per code, the data's end left blank
        pixels.push_back(x % 2 == 0 ? 2 : static_cast<uint8_t>(seed >> 24));
      else
        pixels.push_back(x < rowBytes ? static_cast<uint8_t>(seed >> 24) : 0xEE);
    }
  }
  // Trims missingTail bytes from the end of the pixel data.
  pixels.resize(pixels.size() - c.missingTail);
  Bytes file = BmpFile(c.header, c.table, pixels);
  Bytes offBits;
  // BmpFile's offset points at the start of the gap; rewriting bytes 10 to 13 moves it past the
  // gap to the first row.
  Put32(offBits, static_cast<uint32_t>(14 + c.header.size + c.table.size() + c.gap));
  std::copy(offBits.begin(), offBits.end(), file.begin() + 10);
  return file;
}

// The reference decode is ReadDIB on the bytes after the 14-byte file header. When there is a gap,
// it is cut out, because a bare DIB's rows start right after its table.
TEST(BmpLargeFile, DecodesAsFromMemory) {
  for (const LargeCase& c : LargeCases()) {
    SCOPED_TRACE(c.name);
    Bytes file = LargeFile(c);
    ASSERT_GT(file.size(), 70000u);
    TBitmap expected;
    if (c.gap == 0) {
      ReadDIB(std::span(file).subspan(14), expected, false);
    } else {
      // A bare DIB has no pixel offset: the rows follow the table.
      Bytes dib(file.begin() + 14, file.begin() + 14 + c.header.size + static_cast<long>(c.table.size()));
      dib.insert(dib.end(), file.begin() + 14 + static_cast<long>(dib.size() + c.gap), file.end());
      ReadDIB(dib, expected, false);
    }
    TMemoryStream stream(file);
    TBitmap bitmap;
    ReadBitmapFile(stream, bitmap);
    // The stream reader must consume the whole file, the final padding included.
    EXPECT_EQ(stream.Position(), stream.Size());
    ASSERT_EQ(bitmap.Width(), expected.Width());
    ASSERT_EQ(bitmap.Height(), expected.Height());
    EXPECT_EQ(bitmap.PixelFormat(), expected.PixelFormat());
    EXPECT_EQ(bitmap.HasAlpha(), expected.HasAlpha());
    EXPECT_EQ(bitmap.Palette().size(), expected.Palette().size());
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      // Whole strides are compared, so the padding written into memory must match as well.
      Bytes got(bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowStride());
      Bytes want(expected.ScanLine(y), expected.ScanLine(y) + expected.RowStride());
      ASSERT_EQ(got, want) << "row " << y;
    }
  }
}

// --- OS/2 2.x headers ---------------------------------------------------------------

// The same file with its 40-byte header made an OS/2 2.x one of the given
// size: cut short (the fields left out read as zero) or padded with zero
// fields; the colour table keeps its four bytes an entry.
Bytes AsOS2(const Bytes& windows, uint32_t size) {
  // Splits a Windows file at its 40-byte header, cuts or zero-pads that header to size, and writes
  // size into its first four bytes. It then shifts the pixel offset by size - 40 (64 adds 24, 16
  // takes away 24) and rewrites the total size at bytes 2 to 5.
  Bytes header(windows.begin() + 14, windows.begin() + 54);
  header.resize(size, 0);
  for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(size >> (8 * i));
  Bytes file(windows.begin(), windows.begin() + 14);
  file = Cat(Cat(file, header), Bytes(windows.begin() + 54, windows.end()));
  const uint32_t offBits = GetLE32(&windows[10]) + size - 40;
  for (int i = 0; i < 4; ++i) {
    file[2 + i] = static_cast<uint8_t>(file.size() >> (8 * i));
    file[10 + i] = static_cast<uint8_t>(offBits >> (8 * i));
  }
  return file;
}

TEST(BmpOS2, HeadersOfEveryLengthReadAsThePeersShowThem) {
  // The samples' pixels under OS/2 2.x headers of 64 bytes and shorter.
  // Pillow shows the 64-byte files as the samples' references do (four bytes
  // an entry; its run-length 4-bit decoding is known wrong, so not asked);
  // ImageMagick and GraphicsMagick read three-byte entries there, which
  // shifts every colour of the table.
  struct Case {
    const char* file;
    bool needsCompression;  // run-length: the header must hold the compression field
  };
  const Case cases[] = {{"pal1.bmp", false}, {"pal4.bmp", false}, {"pal4rle.bmp", true},
                        {"pal8.bmp", false}, {"pal8rle.bmp", true}, {"rgb24.bmp", false}};
  // RunShell returns 0 only when Python can import PIL; otherwise the Pillow comparison is
  // skipped.
  const bool havePillow = testing::RunShell("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  testing::ScratchDirectory scratch("zembo-os2");
  for (const Case& c : cases) {
    const Bytes windows = ReadFileBytes(SamplePath(std::string("bmp/") + c.file));
    const auto expected = ReadPng(SamplePath(std::string("bmp/") + c.file + ".ref.png"));
    for (uint32_t size : {64u, 60u, 36u, 24u, 20u, 16u}) {
      // A 16-byte header ends at the bit count, so the run-length samples skip it.
      if (c.needsCompression && size < 20) continue;
      SCOPED_TRACE(std::string(c.file) + ", header of " + std::to_string(size) + " bytes");
      const Bytes os2 = AsOS2(windows, size);
      TBitmap bitmap;
      ASSERT_NO_THROW(Load(os2, bitmap));
      const auto actual = ToRgba(bitmap);
      ASSERT_TRUE(Compare(actual, expected, false).sameSize);
      EXPECT_EQ(DifferentPixels(actual, expected, false), 0);
      if (size == 64 && havePillow && std::string(c.file) != "pal4rle.bmp") {
        // The OS/2 file is written to the scratch directory, converted by Pillow to an RGB PNG,
        // and compared pixel for pixel.
        const std::string in = scratch.Write("os2.bmp", os2);
        const std::string out = (scratch.Path() / "pillow.png").string();
        const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                    "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" " + in + " " + out;
        ASSERT_EQ(testing::RunShell(command), 0);
        EXPECT_EQ(DifferentPixels(actual, ReadPng(out), false), 0) << "against Pillow";
      }
    }
  }
}

TEST(BmpOS2, CompressionsWithoutADecoderAndOddSizesAreRefused) {
  const Bytes pixels(4, 0);
  struct Case {
    const char* name;
    Header header;
    std::string message;
  };
  const std::string huffman = "Cannot load image. OS/2 bitmaps with Huffman 1-D compression are not supported.";
  const std::string rle24 = "Cannot load image. OS/2 bitmaps with RLE24 compression are not supported.";
  const std::string invalid = "Bitmap image is not valid";
  // In an OS/2 2.x header, compression 3 and 4 are Huffman 1-D and RLE24, refused with their own
  // messages at full or shortened size. Sizes 15 and 66 lie just outside the 16 to 64 bytes the
  // previous test reads.
  const Case cases[] = {
      {"Huffman 1-D, 64-byte header", Header{.bitCount = 1, .compression = 3, .size = 64}, huffman},
      {"Huffman 1-D, shortened header", Header{.bitCount = 1, .compression = 3, .size = 20}, huffman},
      {"RLE24, 64-byte header", Header{.bitCount = 24, .compression = 4, .size = 64}, rle24},
      // In a Windows header 3 is bit fields, which 1-bit pixels cannot have.
      {"compression 3 in a 40-byte header", Header{.bitCount = 1, .compression = 3}, invalid},
      {"15-byte header", Header{.size = 15}, invalid},
      {"66-byte header", Header{.size = 66}, invalid},
  };
  for (const Case& c : cases) {
    TBitmap bitmap;
    try {
      // Each case gets a 2-entry palette and 4 pixel bytes; only the message is checked.
      Load(BmpFile(c.header, GreyPalette(2), pixels), bitmap);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

TEST(BmpLargeFile, ShortRowsRefusedAndBitmapKept) {
  // Cutting 1001 bytes removes one whole 1000-byte row plus one byte, more than the missing
  // padding case leaves out.
  LargeCase c{"rows cut short", Header{.width = 333, .height = 300}, {}, 0, 1001};
  Bytes file = LargeFile(c);
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf8bit);
  bitmap.SetSize(3, 2);
  TMemoryStream stream(file);
  EXPECT_THROW(ReadBitmapFile(stream, bitmap), EInvalidGraphic);
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
  // Refused from the headers read first: the rest of the file is not read
  // into memory to find the same fault again.
  EXPECT_LT(stream.Position(), 70000);
}

// --- run-length data ------------------------------------------------------------

struct RleCase {
  const char* name;
  uint32_t compression;  // 1 RLE8, 2 RLE4
  Bytes data;
  std::vector<std::vector<uint8_t>> expected;  // indices of the 4 x 2 picture, top row first
};

// Rows are stored bottom-up, so the data's first row is the second expected row. In the first
// case, a run of 6 of index 1 fills 4 pixels and stops at the row end. Then 0, 0 ends the line, 1,
// 2 writes one pixel of index 2 in the top row, and 0, 1 ends the picture.
const RleCase kRleCases[] = {
    {"run past the row end is clipped, not wrapped", 1, {6, 1, 0, 0, 1, 2, 0, 1},
     {{2, 0, 0, 0}, {1, 1, 1, 1}}},
    {"delta leaves skipped pixels at index 0", 1, {0, 2, 1, 1, 1, 3, 0, 1},
     {{0, 3, 0, 0}, {0, 0, 0, 0}}},
    {"delta past the picture ends the decoding", 1, {1, 1, 0, 2, 0, 5, 1, 2, 0, 1},
     {{0, 0, 0, 0}, {1, 0, 0, 0}}},
    {"data without an end-of-bitmap", 1, {2, 3}, {{0, 0, 0, 0}, {3, 3, 0, 0}}},
    {"absolute run cut short by the end of data", 1, {0, 4, 1, 2}, {{0, 0, 0, 0}, {1, 2, 0, 0}}},
    {"absolute run clipped at the row end, then its pad skipped", 1,
     {0, 5, 1, 2, 3, 1, 2, 0xFF, 0, 0, 1, 3, 0, 1}, {{3, 0, 0, 0}, {1, 2, 3, 1}}},
    {"RLE4 runs alternate nibbles", 2, {3, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 1},
     {{4, 5, 6, 0}, {1, 2, 1, 0}}},
    {"RLE4 absolute run of odd byte length is padded", 2,
     {0, 5, 0x12, 0x34, 0x50, 0xFF, 0, 0, 1, 0x80, 0, 1}, {{8, 0, 0, 0}, {1, 2, 3, 4}}},
};

TEST(BmpRle, RunsDeltasAndEarlyEnds) {
  for (const RleCase& c : kRleCases) {
    SCOPED_TRACE(c.name);
    const bool rle4 = c.compression == 2;
    TBitmap bitmap;
    // Every case is a 4 x 2 picture with 16 palette entries. In the odd RLE4 case, 0, 5 announces
    // five nibbles in 0x12 0x34 0x50, padded by 0xFF to an even 4 bytes; the first four nibbles
    // fill the row.
    Load(BmpFile({.width = 4, .height = 2, .bitCount = static_cast<uint16_t>(rle4 ? 4 : 8),
                  .compression = c.compression, .colorsUsed = 16},
                 GreyPalette(16), c.data),
         bitmap);
    ASSERT_EQ(bitmap.PixelFormat(), rle4 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint8_t* row = bitmap.ScanLine(y);
        // A 4-bit row keeps the even pixel in the high nibble: x 0 reads row[0] >> 4, and x 1
        // reads row[0] & 15.
        int index = rle4 ? (row[x / 2] >> ((x & 1) ? 0 : 4)) & 15 : row[x];
        EXPECT_EQ(index, c.expected[y][x]) << "x " << x << " y " << y;
      }
  }
}

// --- bit fields ---------------------------------------------------------------------

struct FieldCase {
  const char* name;
  uint32_t headerSize;  // 40: masks after the header; 56: masks inside
  uint16_t bitCount;
  uint32_t compression;
  uint32_t masks[4];
  uint32_t pixel;
  TPixelFormat format;
  TRGBA colour;
  bool hasAlpha;
};

// Narrow channels are scaled to 0-255: a 4-bit 8 gives 136 and 1 gives 17. A 10-bit 512 gives 512
// * 255 / 1023 = 127.6, rounded to 128, and a 2-bit alpha of 1 gives 85. 0xFC00 in 5-5-5 is red 31
// plus the ignored top bit.
const FieldCase kFieldCases[] = {
    {"16-bit plain is 5-5-5, top bit ignored", 40, 16, 0, {}, 0xFC00, TPixelFormat::pf15bit,
     {255, 0, 0, 255}, false},
    {"16-bit 5-5-5 masks", 40, 16, 3, {0x7C00, 0x03E0, 0x001F}, 0x03E0, TPixelFormat::pf15bit,
     {0, 255, 0, 255}, false},
    {"16-bit 5-6-5 masks", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, 0x07E0, TPixelFormat::pf16bit,
     {0, 255, 0, 255}, false},
    {"16-bit 4-4-4 masks widen to 24 bits", 40, 16, 3, {0x0F00, 0x00F0, 0x000F}, 0x0F81,
     TPixelFormat::pf24bit, {255, 136, 17, 255}, false},
    {"16-bit 4-4-4-4 masks keep alpha", 56, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0x8F80,
     TPixelFormat::pf32bit, {255, 136, 0, 136}, true},
    {"32-bit 10-10-10-2 masks round to 8 bits", 56, 32, 3,
     {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, (1u << 30) | (1023u << 20) | (512u << 10),
     TPixelFormat::pf32bit, {255, 128, 0, 85}, true},
    {"32-bit alpha mask that reads zero means no alpha", 56, 32, 3,
     {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x00102030, TPixelFormat::pf32bit, {0x10, 0x20, 0x30, 255},
     false},
    {"32-bit plain ignores the fourth byte", 40, 32, 0, {}, 0x80102030, TPixelFormat::pf32bit,
     {0x10, 0x20, 0x30, 255}, false},
    {"32-bit usual masks without alpha ignore the fourth byte", 40, 32, 3, {0xFF0000, 0xFF00, 0xFF},
     0x80102030, TPixelFormat::pf32bit, {0x10, 0x20, 0x30, 255}, false},
    {"alpha bit fields after the small header", 40, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
     0x80FF0000, TPixelFormat::pf32bit, {255, 0, 0, 128}, true},
};

TEST(BmpBitfields, ChannelsScaledAndFormatChosen) {
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    Header h{.bitCount = c.bitCount, .compression = c.compression, .size = c.headerSize};
    std::copy(std::begin(c.masks), std::end(c.masks), h.masks);
    Bytes table;
    // Masks follow a 40-byte header only when the compression calls for them: three for 3, four
    // for 6.
    if (c.headerSize == 40 && c.compression != 0)
      for (int i = 0; i < (c.compression == 6 ? 4 : 3); ++i) Put32(table, c.masks[i]);
    Bytes pixel;
    Put32(pixel, c.pixel);
    TBitmap bitmap;
    Load(BmpFile(h, table, pixel), bitmap);
    EXPECT_EQ(bitmap.PixelFormat(), c.format);
    EXPECT_EQ(bitmap.HasAlpha(), c.hasAlpha);
    TRGBA got = bitmap.GetPixel(0, 0);
    EXPECT_EQ((std::vector<int>{got.r, got.g, got.b, got.a}),
              (std::vector<int>{c.colour.r, c.colour.g, c.colour.b, c.colour.a}));
    if (c.format == TPixelFormat::pf32bit && !c.hasAlpha) {
      // Without alpha, the 32-bit pixel holds 0 in its fourth byte, whatever the file held there.
      EXPECT_EQ(bitmap.ScanLine(0)[3], 0);
    }
  }
}

// --- writing ------------------------------------------------------------------------

struct RoundTrip {
  const char* name;
  TPixelFormat format;
  bool alpha;
  TPixelFormat readAs;
};

// The device format is written so that it reads back as pf32bit.
const RoundTrip kRoundTrips[] = {
    {"1 bit", TPixelFormat::pf1bit, false, TPixelFormat::pf1bit},
    {"4 bits", TPixelFormat::pf4bit, false, TPixelFormat::pf4bit},
    {"8 bits", TPixelFormat::pf8bit, false, TPixelFormat::pf8bit},
    {"15 bits", TPixelFormat::pf15bit, false, TPixelFormat::pf15bit},
    {"16 bits", TPixelFormat::pf16bit, false, TPixelFormat::pf16bit},
    {"24 bits", TPixelFormat::pf24bit, false, TPixelFormat::pf24bit},
    {"32 bits", TPixelFormat::pf32bit, false, TPixelFormat::pf32bit},
    {"32 bits with alpha", TPixelFormat::pf32bit, true, TPixelFormat::pf32bit},
    {"device (32-bit) format", TPixelFormat::pfDevice, false, TPixelFormat::pf32bit},
};

TEST(BmpEncode, RoundTripsEveryPixelFormat) {
  for (const RoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    TBitmap source;
    source.SetPixelFormat(c.format);
    source.SetSize(13, 5);  // odd width: every format's rows need padding
    if (IsIndexed(c.format)) {
      // Fewer entries than the format allows, and not the default ones.
      TPaletteEntries palette;
      // Palettes of 2, 11 and 200 entries must come back at exactly those lengths, as the palette
      // check after loading asserts.
      const int count = c.format == TPixelFormat::pf1bit ? 2 : c.format == TPixelFormat::pf4bit ? 11 : 200;
      for (int i = 0; i < count; ++i)
        palette.push_back({static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), 99, 0});
      source.SetPalette(palette);
    }
    source.SetHasAlpha(c.alpha);
    for (int y = 0; y < source.Height(); ++y) {
      uint8_t* row = source.ScanLine(y);
      // Every byte, padding included, gets a value from its position, so the padding is not zero.
      for (size_t i = 0; i < source.RowStride(); ++i) row[i] = static_cast<uint8_t>(i * 37 + y * 101 + 1);
    }

    // EncodeBMP, WriteBMP and TBMPFileBytes must produce the same bytes. TBMPFileBytes reports the
    // size ahead, and its Read returns 0 at the end, which stops the loop.
    const std::vector<uint8_t> whole = EncodeBMP(source);
    // The file written to a stream, or read in pieces that cut the header and
    // the rows anywhere, is the same file.
    TMemoryStream written;
    WriteBMP(source, written);
    EXPECT_EQ(written.TakeBytes(), whole);
    TBMPFileBytes pieces(source);
    EXPECT_EQ(pieces.Size(), whole.size());
    std::vector<uint8_t> joined;
    uint8_t piece[7];
    while (size_t n = pieces.Read(piece, sizeof piece)) joined.insert(joined.end(), piece, piece + n);
    EXPECT_EQ(joined, whole);

    TBitmap copy;
    Load(whole, copy);
    EXPECT_EQ(copy.PixelFormat(), c.readAs);
    EXPECT_EQ(copy.HasAlpha(), c.alpha);
    if (IsIndexed(c.format)) {
      EXPECT_EQ(copy.Palette(), source.Palette());
    }
    ASSERT_EQ(copy.Width(), 13);
    ASSERT_EQ(copy.Height(), 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(copy.GetPixel(x, y), source.GetPixel(x, y)) << x << "," << y;
  }
}

}  // namespace
}  // namespace zembo
