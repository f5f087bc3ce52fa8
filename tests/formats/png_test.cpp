/*
 * Exercises the PNG reader by building PNG files in memory from signature, IHDR, zlib-compressed
 * IDAT and IEND chunks, loading them through LoadBytes or LoadError, and comparing the result with
 * expected pixels, exception messages or a reference decode of the same bytes. The filter tests
 * call UnfilterPNGRow directly on single rows. Other tests read sample files and their ".ref.png"
 * references, or run python3 and zembo-convert in a scratch directory to make or check files. The
 * icon test sets a static PNG entry decoder on TIcon and clears it after loading.
 */
#include "formats/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "color/color_manager.h"
#include "platform/icon.h"
#include "platform/limits.h"
#include "platform/png_unfilter.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/load.h"
#include "support/png_bytes.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/scratch_directory.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Chunk;
using testing::LoadBytes;
using testing::LoadError;
using testing::Png;
using testing::Put32BE;
using testing::Zlib;

// Exception messages as LoadError returns them; on success LoadError returns "loaded" instead,
// which the case tables compare against.
const char* const kInvalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected PNG image format.";
const char* const kExtraData = "EInvalidGraphic: Cannot load image. Extra compressed data found in PNG file.";
const char* const kCRC = "EInvalidGraphic: Cannot load image. CRC error found in PNG file.";
const char* const kCritical = "EInvalidGraphic: Cannot load PNG image. Unexpected but critical chunk detected.";
// The read error comes from the stream, when the file ends before the bytes a chunk needs, as
// opposed to the format errors above.
const char* const kReadError = "EReadError: Stream read error";

// Interlace and compression default to 0, so most tests give only size, depth and colour type; a
// test of compression method 1 must also pass interlace 0.
Bytes Header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t interlace = 0,
             uint8_t compression = 0) {
  return testing::IHDR(width, height, depth, colorType, interlace, compression);
}

// The chunks below are built by Chunk; passing true as its third argument gives a chunk whose CRC
// fails, as the CRC cases show.
Bytes End() { return Chunk("IEND", {}); }

// A picture with its filtered rows (filter bytes included) in one IDAT chunk.
Bytes Simple(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, const Bytes& rows, const Bytes& before = {}) {
  // The `before` chunks go between IHDR and IDAT, because the reader applies gAMA, PLTE and tRNS
  // only when they come before the image data, as the gamma test shows.
  return Png({Header(w, h, depth, type), before, Chunk("IDAT", Zlib(rows)), End()});
}

template <typename F>
void ForEachPixel(const TBitmap& b, F f) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) f(x, y, b.GetPixel(x, y));
}

// Png({}) is the eight-byte signature alone: a stream of exactly those bytes is rejected, one more
// byte makes it accepted, and the stream is left at position 0 so loading can start from the top.
TEST(PNGContent, SignatureWithMoreThanEightBytes) {
  const Bytes signature = Png({});
  TMemoryStream eight(signature);
  EXPECT_FALSE(TPNGGraphic::RecognizesStream(eight));
  TMemoryStream nine(Cat(signature, {0}));
  EXPECT_TRUE(TPNGGraphic::RecognizesStream(nine));
  EXPECT_EQ(nine.Position(), 0);
}

TEST(PNGSamples, MatchTheirReferenceDecodes) {
  struct Sample {
    const char* name;
    bool alpha;
    // For example, basn2c16 and oi9n2c16 may differ from their references by up to 2 in a channel.
    int tolerance = 0;  // 16-bit samples reduce by division, the references take the high byte
  };
  // Alpha samples, a palette's alpha entries and a grey key colour all give alpha.
  const Sample samples[] = {
      {"basn0g01.png", false}, {"basn0g02.png", false}, {"basn0g16.png", false, 1}, {"basn2c16.png", false, 2},
      {"basn3p01.png", false}, {"basn3p04.png", false}, {"basn4a08.png", true},  {"basn6a16.png", true, 2},
      {"basi3p08.png", false}, {"s02i3p01.png", false}, {"tbbn3p08.png", true},  {"tbwn0g16.png", true, 1},
      {"f99n0g04.png", false}, {"z00n2c08.png", false}, {"oi9n2c16.png", false, 2},
  };
  for (const Sample& s : samples) {
    TPNGGraphic png;
    TFileStream stream(testing::SamplePath(std::string("png/") + s.name), fmOpenRead);
    // ASSERT stops the whole loop at the first sample that is not recognised, since loading it
    // would give meaningless differences.
    ASSERT_TRUE(TPNGGraphic::RecognizesStream(stream)) << s.name;
    png.LoadFromStream(stream);
    testing::RgbaImage expected = testing::ReadPng(testing::SamplePath(std::string("png/") + s.name + ".ref.png"));
    // The references hold the stored samples; ours pass through the file's
    // gamma (1.0 in most of these files) for a 2.2 screen.
    if (png.ImageProperties().Flags & ifApplyGamma) {
      const auto& table = png.ColorManager().GammaTable();
      for (size_t i = 0; i < expected.pixels.size(); ++i)
        if (i % 4 != 3) expected.pixels[i] = table[expected.pixels[i]];
    }
    // s.alpha tells Compare whether alpha bytes take part; samples without alpha are compared on
    // colour only.
    const testing::ImageDifference d = testing::Compare(testing::ToRgba(png), expected, s.alpha);
    EXPECT_TRUE(d.sameSize) << s.name;
    EXPECT_LE(d.maxChannelDifference, s.tolerance) << s.name;
  }
  // A damaged sample must fail at recognition already, before any loading.
  TFileStream damaged(testing::SamplePath("png/xcrn0g04.png"), fmOpenRead);
  EXPECT_FALSE(TPNGGraphic::RecognizesStream(damaged));
}

TEST(PNGFilters, UndoEachFilterAtTheRowStartAndOnTies) {
  struct Case {
    const char* name;
    uint8_t filter;
    size_t bpp;
    Bytes row, prior, expected;
  };
  // Worked values: sub with 2-byte pixels adds the byte two back, so 255+1 wraps to 0 and 4+2
  // gives 6; up gives 200+100 = 300, or 44 mod 256; average gives 1+7/2 = 4 and 1+255/2 = 128 for
  // the first pixel, then 10+(4+4)/2 = 14 and 10+(128+0)/2 = 74.
  const Case cases[] = {
      {"none", 0, 1, {1, 2, 3}, {9, 9, 9}, {1, 2, 3}},
      {"undefined types leave the row", 5, 1, {1, 2, 3}, {9, 9, 9}, {1, 2, 3}},
      {"sub, wrapping", 1, 2, {1, 2, 255, 4}, {9, 9, 9, 9}, {1, 2, 0, 6}},
      {"up, wrapping", 2, 1, {1, 200}, {5, 100}, {6, 44}},
      // The first pixel has no left neighbour: half of the byte above only.
      {"average", 3, 2, {1, 1, 10, 10}, {7, 255, 4, 0}, {4, 128, 14, 74}},
      // The first byte's prediction is the byte above; the second byte's is
      // a (left), b (above) or c (above-left), ties going to a, then b.
      {"paeth, first byte", 4, 1, {1, 1}, {6, 20}, {7, 21}},
      {"paeth, all equal", 4, 1, {0, 0}, {5, 5}, {5, 5}},
      {"paeth, a and c tie", 4, 1, {254, 0}, {3, 4}, {1, 1}},
      {"paeth, b and c tie", 4, 1, {1, 0}, {4, 2}, {5, 2}},
      {"paeth, c nearest", 4, 1, {251, 0}, {15, 20}, {10, 15}},
      {"paeth, wide pixels", 4, 3, {1, 2, 3, 0, 0, 0}, {0, 0, 0, 9, 9, 9}, {1, 2, 3, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    Bytes row = c.row;
    // Unfilters in place: row is overwritten, prior is only read, and bpp sets how far back the
    // left neighbour lies.
    UnfilterPNGRow(c.filter, row.data(), c.prior.data(), c.bpp, row.size());
    EXPECT_EQ(row, c.expected) << c.name;
  }
}

// The Paeth predictor taken straight from its definition, byte by byte.
Bytes PaethByDefinition(const Bytes& stored, const Bytes& prior, size_t bpp) {
  // The copy is updated as it goes, so row[i - bpp] is already the unfiltered left byte, which is
  // what the filter predicts from.
  Bytes row = stored;
  for (size_t i = 0; i < row.size(); ++i) {
    // Bytes in the first pixel have no left or upper-left neighbour, and both count as 0.
    const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // The order of these tests sets the tie rule: a wins any tie it is part of, then b wins over
    // c.
    const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    row[i] = static_cast<uint8_t>(row[i] + predicted);
  }
  return row;
}

TEST(PNGFilters, PaethMatchesItsDefinitionForEveryPixelWidth) {
  // Rows of noise reach every branch of the choice, and rows of few values
  // the ties; lengths that are not whole pixels and rows shorter than a
  // pixel must not read before the row.
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so failures repeat; taking bits from 16 up
  // avoids the short cycles of its low bits.
  auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>((seed >> 16) % range);
  };
  // Lengths of 7 * bpp + 1 and 301 end with a partial pixel, and bpp - 1 gives rows shorter than
  // one pixel.
  for (size_t bpp = 1; bpp <= 8; ++bpp)
    for (const size_t length : {size_t{1}, bpp - 1, bpp, 7 * bpp, 7 * bpp + 1, size_t{301}})
      for (const uint32_t range : {256u, 3u}) {
        // With bpp 1, bpp - 1 is 0, and an empty row has nothing to check.
        if (length == 0) continue;
        // Range 3 fills rows with few distinct values, so a, b and c often tie; range 256 spreads
        // them over every branch.
        Bytes stored(length), prior(length);
        for (size_t i = 0; i < length; ++i) {
          stored[i] = next(range);
          prior[i] = next(range);
        }
        const Bytes expected = PaethByDefinition(stored, prior, bpp);
        Bytes row = stored;
        UnfilterPNGRow(4, row.data(), prior.data(), bpp, length);
        EXPECT_EQ(row, expected) << "bpp " << bpp << ", length " << length << ", range " << range;
      }
}

// Interlaces a picture of one sample a pixel (filter None in every row), as
// an encoder would, skipping the passes the picture has no pixels for.
Bytes Adam7Rows(uint32_t w, uint32_t h, const Bytes& pixels, unsigned depth = 8) {
  // Each entry is a pass's first row, first column, row step and column step; pass 1, for example,
  // takes rows and columns 0, 8, 16 and so on.
  const uint32_t starts[7][4] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                 {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
  Bytes rows;
  for (const auto& p : starts) {
    // A pass whose first column lies past the width has no pixels at all and writes no filter
    // bytes; passes starting below the last row are skipped by the row loop itself. A 1-pixel-wide
    // picture thus keeps passes 1, 2, 4 and 6.
    if (w <= p[1]) continue;
    for (uint32_t y = p[0]; y < h; y += p[2]) {
      // The filter byte of each reduced row, 0 for None.
      rows.push_back(0);
      unsigned bit = 0;
      for (uint32_t x = p[1]; x < w; x += p[3], bit += depth) {
        // A new byte starts at each multiple of 8 bits, so a row of 2-bit samples with 13 columns
        // packs into 4 bytes.
        if (bit % 8 == 0) rows.push_back(0);
        // Samples fill each byte from its high bits down: at depth 2, bit offset 2 shifts by 8 - 2
        // - 2 = 4. Each sample must fit in depth bits or it spills into its neighbour.
        rows.back() |= static_cast<uint8_t>(pixels[y * w + x] << (8 - depth - bit % 8));
      }
    }
  }
  return rows;
}

TEST(PNGInterlace, NarrowAndShortPicturesSkipEmptyPasses) {
  // The sizes include pictures narrower or shorter than 8, where some passes have no rows or no
  // columns.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {3, 2}, {4, 5}, {5, 1}, {13, 11}};
  for (auto [w, h] : sizes) {
    Bytes pixels(w * h);
    // 7 is odd, so 7 * i + 1 gives a different byte for every i below 256, and a pixel put in the
    // wrong place changes the row.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(7 * i + 1);
    TPNGGraphic png;
    // The fifth Header argument 1 selects Adam7 interlacing.
    LoadBytes(png, Png({Header(w, h, 8, 0, 1), Chunk("IDAT", Zlib(Adam7Rows(w, h, pixels))), End()}));
    ASSERT_EQ(png.Width(), static_cast<int>(w));
    for (uint32_t y = 0; y < h; ++y)
      EXPECT_EQ(testing::RowBytes(png, static_cast<int>(y), w), Bytes(pixels.begin() + y * w, pixels.begin() + (y + 1) * w))
          << w << " x " << h << ", row " << y;
  }
}

TEST(PNGSamples16, ReduceToEightBits) {
  TPNGGraphic rgb;
  // The samples 0x12AB, 0x34CD and 0x56EF reduce to 0x12, 0x34 and 0x56, and the 24-bit row holds
  // them blue first.
  LoadBytes(rgb, Simple(1, 1, 16, 2, {0, 0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF}));
  EXPECT_EQ(rgb.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(testing::RowBytes(rgb, 0, 3), (Bytes{0x56, 0x34, 0x12}));
  TPNGGraphic grey;
  LoadBytes(grey, Simple(2, 1, 16, 0, {0, 0x80, 0xFF, 0x7F, 0xFF}));
  EXPECT_EQ(grey.GetPixel(0, 0), (TRGBA{0x80, 0x80, 0x80, 255}));
  EXPECT_EQ(grey.GetPixel(1, 0), (TRGBA{0x7F, 0x7F, 0x7F, 255}));
  // Both alphas survive: RGBA and grey with alpha.
  TPNGGraphic rgba;
  // 16-bit RGBA keeps its fourth sample as alpha, stored after blue, green and red.
  LoadBytes(rgba, Simple(1, 1, 16, 6, {0, 1, 0xFF, 2, 0xFF, 3, 0xFF, 0x44, 0xFF}));
  EXPECT_EQ(testing::RowBytes(rgba, 0, 4), (Bytes{3, 2, 1, 0x44}));
  TPNGGraphic greyAlpha;
  LoadBytes(greyAlpha, Simple(1, 1, 16, 4, {0, 0x90, 0xFF, 0x20, 0xFF}));
  EXPECT_TRUE(greyAlpha.HasAlpha());
  EXPECT_EQ(greyAlpha.GetPixel(0, 0), (TRGBA{0x90, 0x90, 0x90, 0x20}));
}

// Writes PNG files with transparency chunks through a peer encoder, one per
// kind: palettes of every depth with alphas for their first entries, and a
// grey and an RGB key colour.
const char* const kPeerTransparencyScript = R"(
import sys
from PIL import Image
out = sys.argv[1]
for bits, colours in ((8, 200), (4, 16), (2, 4), (1, 2)):
    im = Image.new("P", (13, 7))
    im.putpalette([v for c in range(colours) for v in ((c * 53) % 256, 255 - c, (c * 29) % 256)])
    im.putdata([(x * 5 + y * 3) % colours for y in range(7) for x in range(13)])
    im.save(out + "/palette%d.png" % bits, bits=bits, transparency=bytes([0, 90, 255, 17][:colours]))
grey = Image.new("L", (13, 7))
grey.putdata([(x * 20 + y) % 256 for y in range(7) for x in range(13)])
grey.save(out + "/grey_key.png", transparency=40)
rgb = Image.new("RGB", (13, 7))
rgb.putdata([((x * 40) % 256, y * 30, 7) for y in range(7) for x in range(13)])
rgb.save(out + "/rgb_key.png", transparency=(40, 30, 7))
)";

// The script writes five files into the scratch directory; its stderr is printed if it fails,
// before any case is read.
TEST(PNGTransparency, PaletteAlphaAndKeyColoursBecomeAlphaAsPeersShowThem) {
  testing::ScratchDirectory dir("zembo-png-transparency");
  const testing::ProgramResult made =
      testing::RunProgram("/usr/bin/python3", {"-c", kPeerTransparencyScript, dir.Path().string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  auto file = [&](const char* name) { return ReadFileBytes((dir.Path() / name).string()); };
  Bytes greyPixels(13 * 11);
  // Every third pixel is 77, the key used below; for i under 143 the value 5 * i mod 256 never
  // equals 77, so no other pixel matches it.
  for (size_t i = 0; i < greyPixels.size(); ++i) greyPixels[i] = static_cast<uint8_t>(i % 3 == 0 ? 77 : 5 * i);
  Bytes indices(13 * 11);
  // i * 7 % 4 runs 0, 3, 2, 1, so every fourth pixel uses index 3 and hits the end of the
  // three-entry palette.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i * 7 % 4);  // 3: past the palette
  const Bytes palette = Chunk("PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90});
  struct Case {
    const char* name;
    Bytes png;
    bool alpha;  // a 32-bit bitmap with alpha; else the indexed bitmap of an opaque picture
  };
  const Case cases[] = {
      {"8-bit palette, alphas for its first entries", file("palette8.png"), true},
      {"4-bit palette", file("palette4.png"), true},
      {"2-bit palette", file("palette2.png"), true},
      {"1-bit palette", file("palette1.png"), true},
      {"grey key colour", file("grey_key.png"), true},
      {"RGB key colour", file("rgb_key.png"), true},
      // The key matches the stored 2-bit sample, before the grey is widened.
      {"2-bit grey key", Simple(4, 1, 2, 0, {0, 0x1B}, Chunk("tRNS", {0, 2})), true},
      {"interlaced grey key",
       Png({Header(13, 11, 8, 0, 1), Chunk("tRNS", {0, 77}), Chunk("IDAT", Zlib(Adam7Rows(13, 11, greyPixels))), End()}),
       true},
      {"interlaced 2-bit palette", Png({Header(13, 11, 2, 3, 1), palette, Chunk("tRNS", {255, 0, 128}),
                                        Chunk("IDAT", Zlib(Adam7Rows(13, 11, indices, 2))), End()}),
       true},
      {"indices past the palette stay black and opaque", Simple(3, 1, 8, 3, {0, 0, 1, 7}, Cat(palette, Chunk("tRNS", {5, 6}))),
       true},
      {"alphas all 255", Simple(2, 1, 8, 3, {0, 0, 1}, Cat(palette, Chunk("tRNS", {255, 255}))), false},
  };
  for (const Case& c : cases) {
    TPNGGraphic png;
    LoadBytes(png, c.png);
    // Alpha counts only when the bitmap is 32-bit and reports alpha; an opaque picture must give
    // false on either part.
    EXPECT_EQ(png.PixelFormat() == TPixelFormat::pf32bit && png.HasAlpha(), c.alpha) << c.name;
    // The reference decodes the very bytes loaded, with alpha compared, and no difference at all
    // is allowed.
    const testing::ImageDifference d = testing::Compare(testing::ToRgba(png), testing::ReadPngBytes(c.png), true);
    EXPECT_TRUE(d.sameSize) << c.name;
    EXPECT_EQ(d.maxChannelDifference, 0) << c.name;
  }
}

TEST(PNGTransparency, KeyColoursStayTheTransparentColourAndMatchAtSixteenBits) {
  TPNGGraphic grey;
  // An 8-bit grey key of 255 makes only the pixel with sample 255 transparent, and becomes the
  // bitmap's transparent colour white.
  LoadBytes(grey, Simple(2, 1, 8, 0, {0, 255, 254}, Chunk("tRNS", {0, 255})));
  EXPECT_TRUE(grey.Transparent());
  EXPECT_EQ(grey.TransparentColor(), 0xFFFFFFu);
  EXPECT_EQ(grey.GetPixel(0, 0), (TRGBA{255, 255, 255, 0}));
  EXPECT_EQ(grey.GetPixel(1, 0), (TRGBA{254, 254, 254, 255}));
  // Samples whose high bytes equal the key's but whose low bytes do not are opaque.
  TPNGGraphic rgb;
  // The key is red 0xFFFF, green 0x8000, blue 0: the first pixel matches it fully, the second
  // differs in green's low byte, the third in red's low byte.
  LoadBytes(rgb, Simple(3, 1, 16, 2,
                        {0, 0xFF, 0xFF, 0x80, 0x00, 0, 0,  //
                         0xFF, 0xFF, 0x80, 0x01, 0, 0,     //
                         0xFF, 0xFE, 0x80, 0x00, 0, 0},
                        Chunk("tRNS", {0xFF, 0xFF, 0x80, 0x00, 0, 0})));
  EXPECT_TRUE(rgb.Transparent());
  // Green 0x8000 reduces to 127 here, not to its high byte 0x80, so the transparent colour is
  // built from the reduced samples.
  EXPECT_EQ(rgb.TransparentColor(), RGB(255, 127, 0));
  EXPECT_EQ(rgb.GetPixel(0, 0).a, 0);
  EXPECT_EQ(rgb.GetPixel(1, 0).a, 255);
  EXPECT_EQ(rgb.GetPixel(2, 0).a, 255);
  // A pixel that only nearly matches the key keeps its colour as well as full opacity.
  EXPECT_EQ(rgb.GetPixel(1, 0).r, 255);
  // A palette's alpha entries are checked like any chunk the reader uses.
  const Bytes palette = Chunk("PLTE", {10, 20, 30, 40, 50, 60});
  // The tRNS chunk with a failing CRC must stop the load like any other chunk the reader uses.
  EXPECT_EQ(LoadError<TPNGGraphic>(Simple(2, 1, 8, 3, {0, 0, 1}, Cat(palette, Chunk("tRNS", {0, 128}, true)))), kCRC);
}

// What zembo-convert writes follows the bitmap's alpha: the PNG output keeps
// the palette's alpha entries, and so does the 32-bit BMP output.
TEST(PNGTransparency, ConvertedFilesKeepTheAlpha) {
  testing::ScratchDirectory dir("zembo-png-convert");
  // The sample is copied into the scratch directory so that zembo-convert reads and writes beside
  // it.
  const std::string input = dir.Write("tbbn3p08.png", ReadFileBytes(testing::SamplePath("png/tbbn3p08.png")));
  TPNGGraphic png;
  TFileStream stream(input, fmOpenRead);
  png.LoadFromStream(stream);
  // The reader's own decode is the expectation for both outputs.
  const testing::RgbaImage ours = testing::ToRgba(png);
  for (const char* output : {"out.png", "out.bmp"}) {
    const std::string path = (dir.Path() / output).string();
    const testing::ProgramResult r = testing::RunProgram("zembo-convert", {input, path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    testing::RgbaImage written;
    if (std::string(output) == "out.png") {
      written = testing::ReadPng(path);
    } else {
      TBitmap bmp;
      bmp.LoadFromFile(path);
      // The BMP must carry alpha, not just the same colours.
      EXPECT_TRUE(bmp.HasAlpha());
      written = testing::ToRgba(bmp);
    }
    const testing::ImageDifference d = testing::Compare(written, ours, true);
    EXPECT_TRUE(d.sameSize) << output;
    EXPECT_EQ(d.maxChannelDifference, 0) << output;
    size_t transparent = 0;
    // Alpha is every fourth byte from index 3; requiring at least one fully transparent pixel
    // keeps an all-opaque output from passing.
    for (size_t i = 3; i < written.pixels.size(); i += 4) transparent += written.pixels[i] == 0;
    EXPECT_GT(transparent, 0u) << output;
  }
}

TEST(PNGChunks, RulesForTypesCRCsAndImageDataRuns) {
  // One 1x1 grey row: filter byte 0 and sample 7. half1 and half2 split its zlib stream after 3
  // bytes.
  const Bytes pixel = Zlib({0, 7});
  const Bytes ihdr = Header(1, 1, 8, 0);
  const Bytes idat = Chunk("IDAT", pixel);
  const Bytes half1 = Chunk("IDAT", Bytes(pixel.begin(), pixel.begin() + 3));
  const Bytes half2 = Chunk("IDAT", Bytes(pixel.begin() + 3, pixel.end()));
  struct Case {
    const char* name;
    Bytes file;
    std::string outcome;
  };
  const Case cases[] = {
      {"image data over chunks, an empty one among them", Png({ihdr, half1, Chunk("IDAT", {}), half2, End()}), "loaded"},
      {"chunk types in either case", Png({ihdr, Chunk("iDaT", pixel), Chunk("iend", {})}), "loaded"},
      {"unknown ancillary chunk skipped, its CRC unchecked", Png({ihdr, Chunk("tEXt", {1, 2}, true), idat, End()}), "loaded"},
      {"IEND's CRC unchecked", Png({ihdr, idat, Chunk("IEND", {}, true)}), "loaded"},
      {"unknown critical chunk", Png({ihdr, Chunk("ABCD", {}), idat, End()}), kCritical},
      {"a second IHDR", Png({ihdr, idat, ihdr, End()}), kCritical},
      {"CRC of a chunk read", Png({ihdr, Chunk("IDAT", pixel, true), End()}), kCRC},
      {"CRC of the header", Png({Chunk("IHDR", Bytes(ihdr.begin() + 8, ihdr.end() - 4), true), idat, End()}), kCRC},
      {"a second image data run after another chunk", Png({ihdr, idat, Chunk("tEXt", {}), idat, End()}), kExtraData},
      {"an empty second run", Png({ihdr, idat, Chunk("tEXt", {}), Chunk("IDAT", {}), End()}), kExtraData},
      {"the stream ends inside a row", Png({Header(2, 1, 8, 0), idat, End()}), kExtraData},
      {"the stream ends before the last row", Png({Header(1, 2, 8, 0), idat, End()}), kExtraData},
      {"damaged deflate data", Png({ihdr, Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF}), End()}), "EInvalidGraphic: Cannot load image. Compression error found in PNG file."},
      {"running out of image data is no error", Png({Header(1, 2, 8, 0), half1, End()}), "loaded"},
      {"first chunk not IHDR", Png({idat, ihdr, End()}), kInvalid},
      {"width 0", Png({Header(0, 1, 8, 0), idat, End()}), kInvalid},
      {"short header", Png({Chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0}), idat, End()}), kInvalid},
      {"short gamma", Png({ihdr, Chunk("gAMA", {0, 1, 0}), idat, End()}), kInvalid},
      {"short background", Png({ihdr, Chunk("bKGD", {0}), idat, End()}), kInvalid},
      {"short key colour", Png({Header(1, 1, 8, 2), Chunk("tRNS", {0, 1, 0, 2}), idat, End()}), kInvalid},
      {"compression method 1", Png({Header(1, 1, 8, 0, 0, 1), idat, End()}), "EInvalidGraphic: Cannot load image. The compression scheme is not supported for PNG files."},
      {"palette not of whole entries", Png({Header(1, 1, 8, 3), Chunk("PLTE", {1, 2, 3, 4}), idat, End()}), "EInvalidGraphic: Cannot load image. Palette in PNG file is invalid."},
      {"depth the colour type lacks", Png({Header(1, 1, 4, 2), idat, End()}), "EInvalidGraphic: Invalid color format in PNG file."},
      {"colour type 5", Png({Header(1, 1, 8, 5), idat, End()}), "EInvalidGraphic: Invalid color format in PNG file."},
      {"neither gamma nor end", Png({ihdr, idat}), kReadError},
      {"chunk longer than the file", [&] { Bytes f = Png({ihdr, idat, End()}); f[36] = 0x7F; return f; }(), kReadError},
      {"chunk beyond 2^31 - 1", [&] { Bytes f = Png({ihdr, Chunk("gAMA", {0, 1, 0, 0}), idat, End()}); f[33] = 0x80; return f; }(), "EInvalidGraphic: Cannot load image. A block of 2147483652 bytes in the PNG file is larger than the limit of 268435456 bytes."},
      {"no image data", Png({ihdr, End()}), "loaded"},
  };
  // Each case loads into a fresh graphic inside LoadError, so one failure does not affect the
  // next.
  for (const Case& c : cases) EXPECT_EQ(LoadError<TPNGGraphic>(c.file), c.outcome) << c.name;
}

// A picture large enough that the inflater reads ahead of its output.
Bytes NoisyRows(uint32_t width, uint32_t height) {
  // Each row has 1 filter byte and width * 3 samples, 184 bytes for width 61; the filter bytes y %
  // 5 cycle through all five filter types.
  Bytes rows;
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    rows.push_back(static_cast<uint8_t>(y % 5));
    for (uint32_t x = 0; x < width * 3; ++x) {
      seed = seed * 1103515245 + 12345;
      rows.push_back(static_cast<uint8_t>((seed >> 16) % 7 + x / 3));
    }
  }
  return rows;
}

TEST(PNGImageData, DataAfterTheStreamEndsLoadsAsPeersShowIt) {
  const Bytes ihdr = Header(61, 47, 8, 2);
  const Bytes stream = Zlib(NoisyRows(61, 47));
  // The final 4 bytes of a zlib stream are its Adler-32 checksum.
  const Bytes lastBytes(stream.end() - 4, stream.end());  // the checksum
  const Bytes allButChecksum(stream.begin(), stream.end() - 4);
  struct Case {
    const char* name;
    Bytes png;
    bool warns;
  };
  const Case cases[] = {
      {"a further chunk after the stream's end",
       Png({ihdr, Chunk("IDAT", stream), Chunk("IDAT", Zlib(Bytes(100, 9))), End()}), false},
      {"a further chunk after a stream ending in a chunk of its checksum",
       Png({ihdr, Chunk("IDAT", allButChecksum), Chunk("IDAT", lastBytes), Chunk("IDAT", {1, 2, 3}), End()}), false},
      {"padding after the stream's end in its chunk", Png({ihdr, Chunk("IDAT", Cat(stream, {0, 0, 0, 0})), End()}),
       true},
      // Only an inflater that reads ahead (ISA-L) sees this chunk: zlib has
      // all of the picture without it, and the checksum goes unread.
      {"padding in the chunk of the checksum", Png({ihdr, Chunk("IDAT", allButChecksum), Chunk("IDAT", Cat(lastBytes, {0})), End()}),
       ZEMBO_HAVE_ISAL == 1},
      {"padding, then a further chunk", Png({ihdr, Chunk("IDAT", Cat(stream, {7})), Chunk("IDAT", {1}), End()}), true},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    TPNGGraphic png;
    std::string outcome = "loaded";
    try {
      LoadBytes(png, c.png);
    } catch (const Exception& e) {
      outcome = e.Message();
    }
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    // Every case must load; only the warning differs between them.
    ASSERT_EQ(outcome, "loaded") << c.name;
    EXPECT_EQ(warnings, c.warns ? "Warning: Extra compressed data found in PNG file after the end of the image.\n" : "")
        << c.name;
    const testing::ImageDifference d = testing::Compare(testing::ToRgba(png), testing::ReadPngBytes(c.png), true);
    EXPECT_TRUE(d.sameSize) << c.name;
    EXPECT_EQ(d.maxChannelDifference, 0) << c.name;
  }
  // A stream that ends before the picture is full still fails, also when padding follows it.
  const Bytes rows = NoisyRows(61, 47);
  // Dropping the last 184 bytes removes exactly the last row.
  const Bytes shortStream = Zlib(Bytes(rows.begin(), rows.end() - 184));  // a row short
  EXPECT_EQ(LoadError<TPNGGraphic>(Png({ihdr, Chunk("IDAT", Cat(shortStream, {0, 0})), End()})), kExtraData);
  EXPECT_EQ(LoadError<TPNGGraphic>(Png({ihdr, Chunk("IDAT", shortStream), Chunk("IDAT", {1, 2}), End()})), kExtraData);
}

TEST(PNGGamma, ConfiguresTheColourManagerBeforeTheImageOnly) {
  Bytes gamma;
  // gAMA stores gamma times 100000, so 45455 is 0.45455.
  Put32BE(gamma, 45455);
  TPNGGraphic png;
  // With gAMA before IDAT, the reader sets ifApplyGamma and the sample 128 comes out through the
  // gamma table.
  LoadBytes(png, Simple(1, 1, 8, 2, {0, 128, 128, 128}, Chunk("gAMA", gamma)));
  EXPECT_NEAR(png.ImageProperties().GammaValue, 0.45455f, 1e-6);
  EXPECT_TRUE(png.ImageProperties().Flags & ifApplyGamma);
  EXPECT_TRUE(HasFlag(png.ColorManager().TargetFlags(), TSampleFlags::sfGamma));
  EXPECT_EQ(png.GetPixel(0, 0).r, png.ColorManager().GammaTable()[128]);
  TPNGGraphic late;
  // The same chunk after IDAT is still recorded, but the pixels were decoded already, so 128 stays
  // 128.
  LoadBytes(late, Png({Header(1, 1, 8, 2), Chunk("IDAT", Zlib({0, 128, 128, 128})), Chunk("gAMA", gamma), End()}));
  EXPECT_NEAR(late.ImageProperties().GammaValue, 0.45455f, 1e-6);
  EXPECT_FALSE(late.ImageProperties().Flags & ifApplyGamma);
  EXPECT_EQ(late.GetPixel(0, 0).r, 128);
}

TEST(PNGIcons, PNGEntriesDecodeWithTheirAlpha) {
  // The decoder is a static hook of TIcon, so it is cleared right after loading to keep it out of
  // other tests.
  TIcon::SetPNGEntryDecoder(&DecodePNGIconEntry);
  TIcon icon;
  TFileStream stream(testing::SamplePath("ico/oiio_10_images.ico"), fmOpenRead);
  icon.LoadFromStream(stream);
  TIcon::SetPNGEntryDecoder(nullptr);
  // The reference decodes the icon's image with its alpha, and must match exactly.
  const testing::ImageDifference d = testing::Compare(
      testing::ToRgba(icon.Image()), testing::ReadPng(testing::SamplePath("ico/oiio_10_images.ico.ref.png")), true);
  EXPECT_TRUE(d.sameSize);
  EXPECT_EQ(d.maxChannelDifference, 0);
}

}  // namespace
}  // namespace zembo
