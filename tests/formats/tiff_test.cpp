/*
 * Checks the TIFF reader in three layers. Parse runs ParseImageProperties on an in-memory file and
 * keeps the graphic, so its tag lookups can be inspected. LoadRows does full loads and compares
 * the rows byte for byte. Sample files are compared with reference decodes. Most files are built
 * with TiffWriter. Its Picture call takes width, height, samples per pixel, bits, the photometric
 * value and, as a sixth argument, the Compression value, and its Blocks call adds strip or tile
 * data. The error cases compare the exact exception text that LoadError returns.
 */
#include "formats/tiff.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "graphic/format_registry.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "support/load.h"
#include "support/reference_image.h"
#include "support/tiff_writer.h"
#include "support/units_fixture.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Deflated;
using testing::Differenced;
using testing::LoadBytes;
using testing::LoadError;
using testing::RowBytes;
using testing::TiffWriter;
using testing::tByte;
using testing::tLong;
using testing::tRational;
using testing::tShort;

// Text expected for a file rejected as malformed. kUnsupported is the prefix to which each refused
// compression appends its value and name.
const std::string kInvalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected TIF/TIFF image format.";
const std::string kUnsupported = "EInvalidGraphic: Cannot load image. TIFF compression ";

// What the directory of the file says, read as the load reads it.
struct Parsed {
  // usable holds the return of ParseImageProperties, and p is the property snapshot taken after
  // it, even when it returned false. Owning the graphic through a pointer lets Parse return the
  // struct by value while tests still call FindTag, Directory and the chroma accessors afterwards.
  bool usable = false;
  TImageProperties p;
  std::unique_ptr<TTIFFGraphic> graphic = std::make_unique<TTIFFGraphic>();
};

// imageIndex picks which directory of the chain is parsed, 0 being the first. The stream exists
// only inside Parse, so everything checked must be in the returned properties or graphic.
Parsed Parse(const Bytes& file, uint32_t imageIndex = 0) {
  Parsed r;
  TMemoryStream stream(file);
  r.usable = r.graphic->ParseImageProperties(stream, imageIndex);
  r.p = r.graphic->ImageProperties();
  return r;
}

// The tag rules that decide how a picture is read, each in both byte orders:
// values packed in the entry, defaults, and the mappings of the directory.
TEST(TIFFDirectory, TagsFillTheImageProperties) {
  // Each case adds tags to a fresh writer and checks the parse. The loop at the end runs each case
  // once little-endian (II) and once big-endian (MM).
  struct Case {
    const char* name;
    std::function<void(TiffWriter&)> tags;  // added to a 4 x 2 picture's own
    std::function<void(const Parsed&)> check;
  };
  const Case cases[] = {
      {"two SHORTs inline: YCbCr subsampling 2, 1",
       [](TiffWriter& w) { w.Picture(4, 2, 3, 8, 6).Tag(530, tShort, {2, 1}); },
       [](const Parsed& r) {
         // A fifth Picture argument of 6 gives YCbCr. Two SHORTs take four bytes, so tag 530 fits
         // in the entry's own value field and is read in place, not through an offset.
         EXPECT_EQ(r.p.Scheme, TSampleScheme::ssYCbCr);
         ASSERT_EQ(r.p.ChromaSubsampling.Length(), 2u);
         EXPECT_EQ(r.p.ChromaSubsampling[0], 2);
         EXPECT_EQ(r.p.ChromaSubsampling[1], 1);
       }},
      {"YCbCr defaults", [](TiffWriter& w) { w.Picture(4, 2, 3, 8, 6); },
       [](const Parsed& r) {
         // Without subsampling, coefficient or positioning tags, YCbCr takes defaults: subsampling
         // 2 by 2, coefficients from 0.299 to 0.114, and positioning 1.
         EXPECT_EQ(r.p.ChromaSubsampling[0], 2);
         EXPECT_EQ(r.p.ChromaSubsampling[1], 2);
         const TFloatArray& c = r.graphic->ChromaCoefficients();
         ASSERT_EQ(c.Length(), 3u);
         EXPECT_FLOAT_EQ(c[0], 0.299f);
         EXPECT_FLOAT_EQ(c[2], 0.114f);
         EXPECT_EQ(r.graphic->ChromaPositioning(), 1u);
       }},
      {"no RowsPerStrip: one strip", [](TiffWriter& w) { w.Picture(4, 2, 1, 8, 1); },
       [](const Parsed& r) {
         // Without RowsPerStrip the whole height of 2 rows is one strip. The 0xFFFFFFFF case below
         // clamps to the same height.
         ASSERT_EQ(r.p.StripRowCounts.Length(), 1u);
         EXPECT_EQ(r.p.StripRowCounts[0], 2u);
       }},
      {"RowsPerStrip 0xFFFFFFFF: one strip", [](TiffWriter& w) { w.Picture(4, 2, 1, 8, 1).Long(278, 0xFFFFFFFF); },
       [](const Parsed& r) { EXPECT_EQ(r.p.StripRowCounts[0], 2u); }},
      {"RowsPerStrip as a SHORT", [](TiffWriter& w) { w.Picture(4, 2, 1, 8, 1).Short(278, 1); },
       [](const Parsed& r) { EXPECT_EQ(r.p.StripRowCounts[0], 1u); }},
      {"BitsPerSample 8, 8, 8; RGB", [](TiffWriter& w) { w.Picture(4, 2, 3, 8, 2); },
       [](const Parsed& r) {
         // Three samples of 8 bits: PixelBits is 3 x 8 = 24, and photometric 2 gives RGB without
         // alpha.
         EXPECT_EQ(r.p.SampleBits, 8);
         EXPECT_EQ(r.p.PixelBits, 24);
         EXPECT_EQ(r.p.Scheme, TSampleScheme::ssRGB);
         EXPECT_FALSE(r.p.HasAlphaSamples);
       }},
      {"no BitsPerSample: 1 bit; WhiteIsZero",
       [](TiffWriter& w) { w.Long(256, 4).Long(257, 2).Short(262, 0); },
       [](const Parsed& r) {
         // Only width, height and photometric 0 are written. Bits and samples per pixel both
         // default to 1, and WhiteIsZero sets ifMinIsWhite.
         EXPECT_EQ(r.p.SampleBits, 1);
         EXPECT_EQ(r.p.SampleCount, 1);
         EXPECT_EQ(r.p.Scheme, TSampleScheme::ssGrey);
         EXPECT_TRUE(r.p.Flags & ifMinIsWhite);
         EXPECT_EQ(r.p.CompressionKind, TCompressionKind::ckNone);  // no Compression tag: uncompressed
       }},
      {"ExtraSamples 0 is a sample of no meaning, not alpha; RGBA",
       [](TiffWriter& w) { w.Picture(4, 2, 4, 8, 2).Tag(338, tShort, {0}); },
       [](const Parsed& r) {
         // Four samples under photometric 2 give RGBA by count alone. The extra sample value 0
         // keeps the fourth sample from being treated as alpha.
         EXPECT_FALSE(r.p.HasAlphaSamples);
         EXPECT_EQ(r.p.Scheme, TSampleScheme::ssRGBA);
       }},
      {"ExtraSamples 1 and 2 are alpha", [](TiffWriter& w) { w.Picture(4, 2, 2, 8, 1).Tag(338, tShort, {1}); },
       [](const Parsed& r) { EXPECT_TRUE(r.p.HasAlphaSamples); }},
      {"ExtraSamples without an extra sample", [](TiffWriter& w) { w.Picture(4, 2, 3, 8, 2).Tag(338, tShort, {2}); },
       [](const Parsed& r) { EXPECT_FALSE(r.p.HasAlphaSamples); }},
      {"ExtraSamples 3 is not alpha", [](TiffWriter& w) { w.Picture(4, 2, 4, 8, 2).Tag(338, tShort, {3}); },
       [](const Parsed& r) { EXPECT_FALSE(r.p.HasAlphaSamples); }},
      {"centimetres: 100/1 per cm is 254 dpi",
       [](TiffWriter& w) {
         // XResolution 100/1 and YResolution 50/2 with unit 3 (centimetres) are scaled by 2.54:
         // 100 x 2.54 = 254 dpi, and 50/2 = 25, so 25 x 2.54 = 63.5 dpi.
         w.Picture(4, 2, 1, 8, 1).Tag(282, tRational, {100, 1}).Tag(283, tRational, {50, 2}).Short(296, 3);
       },
       [](const Parsed& r) {
         EXPECT_FLOAT_EQ(r.p.DpiX, 254.0f);
         EXPECT_FLOAT_EQ(r.p.DpiY, 63.5f);
       }},
      {"inches are taken as they are",
       [](TiffWriter& w) { w.Picture(4, 2, 1, 8, 1).Tag(282, tRational, {300, 1}); },
       [](const Parsed& r) { EXPECT_FLOAT_EQ(r.p.DpiX, 300.0f); }},
      {"a zero denominator leaves no resolution",
       [](TiffWriter& w) { w.Picture(4, 2, 1, 8, 1).Tag(282, tRational, {300, 0}); },
       [](const Parsed& r) { EXPECT_FLOAT_EQ(r.p.DpiX, 0.0f); }},
      {"tiles, planes, predictor, fill order",
       [](TiffWriter& w) {
         // Tile width 16, tile length 32, planar configuration 2, predictor 2 and fill order 2.
         // Fill order 2 is reported as ifBitsReversed.
         w.Picture(4, 2, 3, 8, 2).Short(322, 16).Short(323, 32).Short(284, 2).Short(317, 2).Short(266, 2);
       },
       [](const Parsed& r) {
         EXPECT_TRUE(r.p.Flags & ifTiled);
         EXPECT_EQ(r.p.TileSizeX, 16u);
         EXPECT_EQ(r.p.TileSizeY, 32u);
         EXPECT_EQ(r.p.PlaneLayout, 2u);
         EXPECT_EQ(r.p.PredictorCode, 2u);
         EXPECT_TRUE(r.p.Flags & ifBitsReversed);
       }},
      {"entries out of tag order are still found",
       [](TiffWriter& w) { w.Short(262, 3).Short(259, 5).Long(257, 2).Short(258, 4).Long(256, 4); },
       [](const Parsed& r) {
         // Entries are written in descending or mixed tag order, and the reader still finds each
         // one. FindTag gives the position of 258 in the directory as stored.
         EXPECT_TRUE(r.usable);
         EXPECT_EQ(r.p.PixelWidth, 4u);
         EXPECT_EQ(r.p.SampleBits, 4);
         EXPECT_EQ(r.p.Scheme, TSampleScheme::ssPalette);
         EXPECT_EQ(r.p.CompressionKind, TCompressionKind::ckLZW);
         // Preset outside the five entries, so a FindTag that leaves index untouched fails the
         // check on the next line.
         size_t index = 99;
         EXPECT_TRUE(r.graphic->FindTag(258, index));
         EXPECT_EQ(r.graphic->Directory()[index].TagCode, 258);
       }},
      {"no width: not usable", [](TiffWriter& w) { w.Long(257, 2); },
       [](const Parsed& r) { EXPECT_FALSE(r.usable); }},
  };
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      // Labels every failure with the case name and byte order.
      SCOPED_TRACE(std::string(c.name) + (big ? " (MM)" : " (II)"));
      TiffWriter w(big);
      c.tags(w);
      const Parsed r = Parse(w.Build());
      // The usable check is skipped when no width was parsed, so the widthless case reports only
      // through its own check.
      if (r.p.PixelWidth != 0) {
        EXPECT_TRUE(r.usable);
      }
      // Every directory, usable or not, must carry the header's byte order and version 42.
      EXPECT_EQ((r.p.Flags & ifBigEndian) != 0, big);
      EXPECT_EQ(r.p.FormatVersion, 42u);
      c.check(r);
    }
  }
}

TEST(TIFFDirectory, CompressionValuesMapToKinds) {
  // Both 8 and 32946 read as Deflate. 0 and 9 fall outside the known values and map to ckUnknown.
  const std::pair<uint32_t, TCompressionKind> cases[] = {
      {1, TCompressionKind::ckNone},          {2, TCompressionKind::ckCCITTHuffmanRLE},
      {3, TCompressionKind::ckCCITTGroup3},   {4, TCompressionKind::ckCCITTGroup4},
      {5, TCompressionKind::ckLZW},           {6, TCompressionKind::ckOldJPEG},
      {7, TCompressionKind::ckJPEG},          {8, TCompressionKind::ckDeflate},
      {32946, TCompressionKind::ckDeflate},   {32771, TCompressionKind::ckCCITTHuffmanRLEW},
      {32773, TCompressionKind::ckPackBits},  {32809, TCompressionKind::ckThunderScan},
      {32766, TCompressionKind::ckNeXT},      {32909, TCompressionKind::ckPixarLog},
      {34661, TCompressionKind::ckJBIG},      {0, TCompressionKind::ckUnknown},
      {9, TCompressionKind::ckUnknown},
  };
  for (const auto& [value, kind] : cases) {
    TiffWriter w;
    // Each value goes into a 1 x 1 grey picture as Picture's sixth argument. The streamed value
    // names the failing case.
    w.Picture(1, 1, 1, 8, 1, value);
    EXPECT_EQ(Parse(w.Build()).p.CompressionKind, kind) << value;
  }
}

TEST(TIFFDirectory, ImageIndexWalksTheChainAndStopsWhereItEndsOrLoops) {
  TiffWriter w;
  w.Picture(3, 1, 1, 8, 1);
  Bytes file = w.Build();
  EXPECT_TRUE(Parse(file, 0).usable);
  EXPECT_FALSE(Parse(file, 1).usable);
  // The next-directory offset pointing back at the directory itself.
  const uint32_t ifd = file[4] | (file[5] << 8);
  // A directory is a two-byte entry count, then 12-byte entries, then the next-directory offset.
  // For example, a directory at 8 with 10 entries puts the offset at 8 + 2 + 120 = 130.
  const size_t next = ifd + 2 + 12 * (file[ifd] | (file[ifd + 1] << 8));
  // Copies the header's offset into the low two bytes, so the directory names itself as its
  // successor.
  file[next] = file[4], file[next + 1] = file[5];
  EXPECT_TRUE(Parse(file, 0).usable);
  // Index 1 or 5 on a self-loop must fail, not reread the same directory or walk forever.
  EXPECT_FALSE(Parse(file, 1).usable);
  EXPECT_FALSE(Parse(file, 5).usable);
}

TEST(TIFFDirectory, RecognisesBothByteOrdersWithADirectoryInsideTheStream) {
  // A stream needs at least 9 bytes: the 8-byte header plus a byte at the directory offset. The
  // mark must be II or MM, with version 42 in the marked order.
  const std::pair<Bytes, bool> cases[] = {
      {{'I', 'I', 42, 0, 8, 0, 0, 0, 0}, true},
      {{'M', 'M', 0, 42, 0, 0, 0, 8, 0}, true},
      {{'I', 'I', 42, 0, 8, 0, 0, 0}, false},      // exactly 8 bytes
      {{'M', 'M', 0, 42, 0, 0, 0, 9, 0}, false},   // the directory beyond the end
      {{'M', 'M', 42, 0, 8, 0, 0, 0, 0}, false},   // version in the wrong order
      {{'I', 'M', 42, 0, 8, 0, 0, 0, 0}, false},
  };
  for (const auto& [bytes, recognised] : cases) {
    TMemoryStream stream(bytes);
    // RecognizesStream is a probe, so the position must be back at 0 afterwards for the real load
    // to start at the header.
    stream.SetPosition(0);
    EXPECT_EQ(TTIFFGraphic::RecognizesStream(stream), recognised);
    EXPECT_EQ(stream.Position(), 0);
  }
}

// The first `count` bytes of every row of the bitmap.
std::vector<Bytes> Rows(const TBitmap& bitmap, size_t count) {
  // count is in bytes, not pixels: callers pass width times bytes per pixel, for example 9 for
  // three RGB pixels.
  std::vector<Bytes> rows;
  for (int y = 0; y < bitmap.Height(); ++y) rows.push_back(RowBytes(bitmap, y, count));
  return rows;
}

// The loaded TTIFFGraphic is passed where a TBitmap is expected, so its own rows are read.
std::vector<Bytes> LoadRows(const Bytes& file, size_t count) {
  TTIFFGraphic graphic;
  LoadBytes(graphic, file);
  return Rows(graphic, count);
}

TEST(TIFFLoad, DeflateOverTwoStripsWithThePredictorUndone) {
  // 3 x 3 RGB; two rows in the first strip, one in the second.
  const Bytes pixels{1, 2, 3, 10, 20, 30, 200, 100, 50,  //
                     4, 5, 6, 40, 50, 60, 255, 0, 128,   //
                     7, 8, 9, 9, 8, 7, 0, 0, 0};
  // coded is pixels in predictor form, which the load has to undo for the compressed strips.
  const Bytes coded = Differenced(pixels, 9, 3);
  for (uint32_t compression : {8u, 32946u}) {
    TiffWriter w;
    w.Picture(3, 3, 3, 8, 2, compression).Short(278, 2).Short(317, 2);
    // Bytes 0 to 17 are rows 0 and 1 (two rows of 9 bytes) and the rest is row 2, matching
    // RowsPerStrip 2. Each strip is deflated on its own.
    w.Blocks({Deflated(Bytes(coded.begin(), coded.begin() + 18)), Deflated(Bytes(coded.begin() + 18, coded.end()))});
    // The bitmap stores each pixel in blue, green, red order, so every triple comes back reversed:
    // 1, 2, 3 reads 3, 2, 1.
    const std::vector<Bytes> expected = {{3, 2, 1, 30, 20, 10, 50, 100, 200},
                                         {6, 5, 4, 60, 50, 40, 128, 0, 255},
                                         {9, 8, 7, 7, 8, 9, 0, 0, 0}};
    EXPECT_EQ(LoadRows(w.Build(), 9), expected) << compression;
  }
  // Uncompressed data is never differenced.
  TiffWriter w;
  // Uncompressed, the predictor tag is ignored, and the stored bytes come out unchanged apart from
  // the per-pixel reversal.
  w.Picture(3, 1, 3, 8, 2).Short(317, 2).Blocks({Bytes(coded.begin(), coded.begin() + 9)});
  EXPECT_EQ(LoadRows(w.Build(), 3)[0], (Bytes{coded[2], coded[1], coded[0]}));
}

TEST(TIFFLoad, SixteenBitPredictorAddsSamplesInTheFileByteOrder) {
  // Grey 16-bit 3 x 1: 0x00FF, 0x0202, 0x1010 (0, 2 and 16 in 8 bits); the
  // second difference, 0x0103, carries from its low byte into its high one.
  for (bool big : {false, true}) {
    Bytes data;
    // Put16BE or Put16 writes each difference in the file's own byte order.
    for (uint32_t v : {0x00FFu, 0x0103u, 0x0E0Eu}) big ? testing::Put16BE(data, v) : testing::Put16(data, v);
    TiffWriter w(big);
    w.Picture(3, 1, 1, 16, 1, 8).Short(317, 2).Blocks({Deflated(data)});
    // Each 16-bit sum keeps only its high byte in the 8-bit row: 0x00FF, 0x0202 and 0x1010 give 0,
    // 2 and 16.
    EXPECT_EQ(LoadRows(w.Build(), 3)[0], (Bytes{0, 2, 16})) << big;
  }
  // RGB 16-bit: each sample against the same sample of the pixel before;
  // pixels (0x1010, 0x2020, 0x3030) and (0x2020, 0x0101, 0xFFFF).
  Bytes data;
  // Second pixel: 0x1010 + 0x1010 = 0x2020; 0x2020 + 0xE0E1 = 0x10101, which wraps to 0x0101;
  // 0x3030 + 0xCFCF = 0xFFFF.
  for (uint32_t v : {0x1010u, 0x2020u, 0x3030u, 0x1010u, 0xE0E1u, 0xCFCFu}) testing::Put16(data, v);
  TiffWriter w;
  w.Picture(2, 1, 3, 16, 2, 8).Short(317, 2).Blocks({Deflated(data)});
  // High bytes in blue, green, red order: 0x30, 0x20, 0x10, then 0xFF, 0x01, 0x20.
  EXPECT_EQ(LoadRows(w.Build(), 6)[0], (Bytes{48, 32, 16, 255, 1, 32}));
}

TEST(TIFFLoad, TilesAreClippedAtTheRightAndBottomEdges) {
  // A 5 x 3 grey picture in tiles of 4 x 2: four tiles, three of them cut.
  // Tile t holds 10 * t + its own pixel number.
  auto tile = [](uint8_t t) {
    Bytes b;
    // Each tile is a full 4 x 2 block of 8 bytes, even where the picture ends inside it.
    for (uint8_t i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(10 * t + i));
    return b;
  };
  // Row 0 takes 0 to 3 from tile 0 and the first pixel of tile 1 (10). Row 1 takes the second rows
  // (4 to 7, then 14). Row 2 takes the first rows of tiles 2 and 3. The rest of each tile is
  // dropped.
  const std::vector<Bytes> expected = {{0, 1, 2, 3, 10}, {4, 5, 6, 7, 14}, {20, 21, 22, 23, 30}};
  for (uint32_t compression : {1u, 8u}) {
    TiffWriter w;
    w.Picture(5, 3, 1, 8, 1, compression).Short(322, 4).Short(323, 2);
    std::vector<Bytes> tiles;
    for (uint8_t t = 0; t < 4; ++t) tiles.push_back(compression == 8 ? Deflated(tile(t)) : tile(t));
    // Tags 324 and 325 carry the tile offsets and byte counts in place of the strip tags.
    w.Blocks(tiles, 324, 325);
    EXPECT_EQ(LoadRows(w.Build(), 5), expected) << compression;
  }
  // One-bit tiles of 12 pixels start inside a byte of the picture's row.
  TiffWriter w;
  w.Picture(20, 1, 1, 1, 1).Short(322, 12).Short(323, 1);
  // Tile 0 gives pixels 0 to 11 the bits 1111 1111 0000. Tile 1 starts at bit 12 with 1010 1010
  // 0000, so the row bytes are 0xFF, 0x0A, 0xA0.
  w.Blocks({{0xFF, 0x0F}, {0xAA, 0x00}}, 324, 325);
  TTIFFGraphic graphic;
  LoadBytes(graphic, w.Build());
  EXPECT_EQ(RowBytes(graphic, 0, 3), (Bytes{0xFF, 0x0A, 0xA0}));
}

TEST(TIFFLoad, PlanarRGBTakesOnePlanePerSample) {
  // 2 x 2, one row per strip: red strips, then green, then blue.
  TiffWriter w;
  // PackBits (32773) with planar configuration 2 and one row per strip gives six strips: rows 0
  // and 1 of red, then green, then blue.
  w.Picture(2, 2, 3, 8, 2, 32773).Short(284, 2).Short(278, 1);
  auto packed = [](uint8_t a, uint8_t b) { return Bytes{1, a, b}; };  // one literal run of two bytes
  w.Blocks({packed(1, 2), packed(3, 4), packed(10, 20), packed(30, 40), packed(100, 200), packed(150, 250)});
  // Pixel 0 of row 0 gathers 1 from red, 10 from green and 100 from blue, stored blue first.
  const std::vector<Bytes> expected = {{100, 10, 1, 200, 20, 2}, {150, 30, 3, 250, 40, 4}};
  EXPECT_EQ(LoadRows(w.Build(), 6), expected);
}

TEST(TIFFLoad, PalettesAndGreys) {
  // A 4-bit palette of 16 entries: 48 values, red first, then green, then blue.
  std::vector<uint32_t> map(48, 0);
  // Entry i is red i x 0x1111, green 0xFFFF minus that, and blue 0x8080. The palette keeps only
  // the high byte of each 16-bit value.
  for (uint32_t i = 0; i < 16; ++i) map[i] = i * 0x1111, map[16 + i] = 0xFFFF - i * 0x1111, map[32 + i] = 0x8080;
  for (bool big : {false, true}) {
    TiffWriter w(big);
    // The one data byte 0x1F holds two 4-bit indices, 1 then 15, and the row keeps them packed.
    w.Picture(2, 1, 1, 4, 3).Tag(320, tShort, map).Blocks({{0x1F}});
    TTIFFGraphic graphic;
    LoadBytes(graphic, w.Build());
    ASSERT_GE(graphic.Palette().size(), 16u);
    // Entry 1: 0x1111, 0xEEEE and 0x8080 give 0x11, 0xEE and 0x80.
    EXPECT_EQ(graphic.Palette()[1], (TPaletteEntry{0x11, 0xEE, 0x80, 0}));
    EXPECT_EQ(graphic.Palette()[15], (TPaletteEntry{0xFF, 0x00, 0x80, 0}));
    EXPECT_EQ(RowBytes(graphic, 0, 1), Bytes{0x1F});
  }
  // WhiteIsZero: the rows as stored, the palette from white to black.
  TiffWriter w;
  // Photometric 0 with 8 bits: indices stay as stored, and the palette runs from white at 0 to
  // black at 255.
  w.Picture(2, 1, 1, 8, 0).Blocks({{0, 200}});
  TTIFFGraphic graphic;
  LoadBytes(graphic, w.Build());
  EXPECT_EQ(graphic.Palette()[0], (TPaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(graphic.Palette()[255], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(RowBytes(graphic, 0, 2), (Bytes{0, 200}));
}

TEST(TIFFLoad, ShortOrMissingStripsLeaveBlackRows) {
  // Rows per strip 1 with a single strip: the second row stays black; no
  // strips at all: a picture of the right size.
  TiffWriter w;
  // One strip covers row 0 only; row 1 has no strip at all.
  w.Picture(2, 2, 1, 8, 1).Short(278, 1).Blocks({{7, 8}});
  EXPECT_EQ(LoadRows(w.Build(), 2), (std::vector<Bytes>{{7, 8}, {0, 0}}));
  TiffWriter none;
  // No Blocks call, so the directory lists no strip data.
  none.Picture(2, 2, 1, 8, 1);
  EXPECT_EQ(LoadRows(none.Build(), 2), (std::vector<Bytes>{{0, 0}, {0, 0}}));
  // Packed strips that unpack to less than the strip: the rest is black.
  // PackBits, a literal of one byte; Deflate, a stream of one byte.
  for (const auto& [compression, strip] : {std::pair{32773u, Bytes{0, 7}}, std::pair{8u, Deflated({7})}}) {
    TiffWriter packed;
    packed.Picture(2, 2, 1, 8, 1, compression).Short(278, 2).Blocks({strip});
    // Decoded bytes fill the strip from its start, and whatever the strip lacks stays zero.
    EXPECT_EQ(LoadRows(packed.Build(), 2), (std::vector<Bytes>{{7, 0}, {0, 0}})) << compression;
  }
}

TEST(TIFFLoad, ReportsPreparingThenEveryRowDone) {
  TiffWriter w;
  // Three rows in strips of 2 and 1 rows.
  w.Picture(1, 3, 1, 8, 1).Short(278, 2).Blocks({{1, 2}, {3}});
  TTIFFGraphic g;
  std::vector<int> percents;
  std::vector<std::string> stages;
  // Only running reports carry percentages, and only starting reports are kept for their text.
  g.OnProgress = [&](TGraphic&, TProgressStage stage, uint8_t percent, bool, const TRect&, const std::string& text) {
    if (stage == TProgressStage::psRunning) percents.push_back(percent);
    if (stage == TProgressStage::psStarting) stages.push_back(text);
  };
  LoadBytes(g, w.Build());
  // One running report per row, not per strip: 1/3, 2/3 and 3/3 of the rows give 33, 67 and 100.
  EXPECT_EQ(percents, (std::vector<int>{33, 67, 100}));
  EXPECT_EQ(stages, (std::vector<std::string>{"Preparing...", "Transfering..."}));
}

TEST(TIFFLoad, RefusesWhatItCannotReadSafely) {
  // A 2 x 1 grey 8-bit picture with the given compression. Each case adds its own blocks or tags.
  auto picture = [](uint32_t compression = 1) {
    TiffWriter w;
    w.Picture(2, 1, 1, 8, 1, compression);
    return w;
  };
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  std::vector<Case> cases;
  // A refused compression is reported with its number and, where one is known, a name. Value 0
  // gets none.
  cases.push_back({"JBIG", picture(34661).Blocks({{0}}).Build(), kUnsupported + "34661 (JBIG) is not supported."});
  cases.push_back({"old-style JPEG", picture(6).Blocks({{0}}).Build(), kUnsupported + "6 (old-style JPEG) is not supported."});
  cases.push_back({"JPEG 2000", picture(34712).Blocks({{0}}).Build(), kUnsupported + "34712 (JPEG 2000) is not supported."});
  cases.push_back({"unknown", picture(0).Blocks({{0}}).Build(), kUnsupported + "0 is not supported."});
  {
    TiffWriter w;
    // Compression 7 with photometric 6 (YCbCr) and planar configuration 2.
    w.Picture(2, 2, 3, 8, 6, 7).Short(284, 2).Blocks({{0}, {0}, {0}});
    cases.push_back({"YCbCr JPEG in planes", w.Build(),
                     "EInvalidGraphic: Cannot load image. TIFF files with YCbCr JPEG data stored in separate planes are "
                     "not supported."});
  }
  {
    // Rows of one sample read as RGB would be read past their end.
    TiffWriter w;
    // Photometric 2 with one sample per pixel is refused with a colour-conversion error, not a
    // graphic error.
    w.Picture(2, 1, 1, 8, 2).Blocks({{1, 2}});
    cases.push_back({"RGB of one sample", w.Build(),
                     "EColorConversionError: Sample count per pixel does not correspond to the given color scheme."});
  }
  // The header alone: its offset 8 points at a directory with no bytes.
  cases.push_back({"no directory", {'I', 'I', 42, 0, 8, 0, 0, 0}, kInvalid});
  // Width 2 with height 0.
  cases.push_back({"zero height", [] { TiffWriter w; w.Long(256, 2).Long(257, 0); return w.Build(); }(), kInvalid});
  {
    TiffWriter w;
    // With 16 bits per sample, the map may hold 3 x 65536 = 196608 values. ClaimCount sets the
    // entry's count to 196611 while only 771 values are written, and the message quotes the
    // claimed count.
    w.Picture(2, 1, 1, 16, 3).Tag(320, tShort, std::vector<uint32_t>(771, 0)).ClaimCount(3 * 65536 + 3);
    w.Blocks({{0, 0, 0, 0}});
    cases.push_back({"colour map of 65537 entries", w.Build(),
                     "EInvalidGraphic: Cannot load image. The TIFF colour map of 196611 values is larger than the "
                     "196608 values of 65536 colours."});
  }
  // A strip offset with no byte-count tag, under PackBits.
  cases.push_back({"compressed strip without a byte count", picture(32773).Tag(273, tLong, {8}).Build(),
                   "EInvalidGraphic: Cannot load image. A compressed strip or tile of the TIFF file has no byte count."});
  {
    // 0x80000000 is 2147483648 strips in a file of a few hundred bytes. The message names the real
    // file size, so the expected text is built from file.size().
    const Bytes file = picture().Tag(273, tLong, {8}).ClaimCount(0x80000000).Build();
    cases.push_back({"absurd strip count", file,
                     "EInvalidGraphic: Cannot load image. The TIFF file lists 2147483648 strips or tiles, more than its " +
                         std::to_string(file.size()) + " bytes could hold."});
  }
  {
    TiffWriter w;
    // 40000 x 40000 is 1.6 billion pixels. PixelLimitError builds the expected text for this
    // format and size.
    w.Picture(40000, 40000, 1, 8, 1).Blocks({{0}});
    cases.push_back({"beyond the pixel limit", w.Build(), testing::PixelLimitError("TIFF", 40000, 40000)});
  }
  {
    // The scoped limits last only until the end of this block, so this case is checked right here,
    // not in the loop below. The 3-byte PackBits strip exceeds maxChunkBytes 1.
    TReaderLimits limits;
    limits.maxChunkBytes = 1;
    TiffWriter w = picture(32773);
    w.Blocks({{1, 5, 6}});
    TScopedReaderLimits scoped(limits);
    EXPECT_EQ(LoadError<TTIFFGraphic>(w.Build()),
              "EInvalidGraphic: Cannot load image. A block of 3 bytes in the TIFF file is larger than the limit of 1 "
              "bytes.");
  }
  for (const Case& c : cases) EXPECT_EQ(LoadError<TTIFFGraphic>(c.file), c.error) << c.name;
}

TEST(TIFFSamples, MatchTheirReferenceDecodes) {
  struct Sample {
    const char* file;
    // Largest channel difference allowed per sample; 0 asks for an exact match.
    int tolerance;  // rounding of colour conversions the reference made its own way
  };
  const Sample samples[] = {
      {"adobe_deflate_pred2.tif", 0},    {"cramps_packbits_gray.tif", 0}, {"flower_cmyk_8bit.tif", 1},
      {"flower_palette_4bit.tif", 0},    {"g3aoe_combifax.tif", 0},       {"g3test.tif", 0},
      {"hopper_lzw_pred2.tif", 0},       {"jello_packbits_palette.tif", 0}, {"lzw_full_12bit_table.tif", 0},
      {"mh_ghostscript.tif", 0},         {"oxford_lzw_planar.tif", 0},    {"packbits_fillorder2_1bit.tif", 0},
      {"quad_jpeg_ycbcr.tif", 0},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.file);
    const testing::ImageDifference d = testing::CompareWithReference<TTIFFGraphic>(std::string("tiff/") + s.file, true);
    // The mean difference is printed to help judge a failure that goes over the tolerance.
    EXPECT_LE(d.maxChannelDifference, s.tolerance) << "mean " << d.meanDifference;
  }
}

// Colours under alpha 0 are not seen, and no two decoders agree on them.
testing::RgbaImage WithoutHiddenColours(testing::RgbaImage image) {
  // Pixels are four bytes, RGBA, with alpha as the fourth byte.
  for (size_t i = 0; i < image.pixels.size(); i += 4)
    if (image.pixels[i + 3] == 0) image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = 0;
  return image;
}

// Premultiplied colours are divided by their alpha again.
TEST(TIFFSamples, AssociatedAlphaIsUndone) {
  TTIFFGraphic graphic;
  TFileStream stream(testing::SamplePath("tiff/strike_lzw_rgba.tif"), fmOpenRead);
  graphic.LoadFromStream(stream);
  // The file's alpha is recognised before the colours are compared.
  EXPECT_TRUE(graphic.HasAlpha());
  const testing::RgbaImage reference =
      testing::ReadPng(testing::SamplePath("tiff/strike_lzw_rgba.tif.ref.png"));
  const testing::ImageDifference d =
      testing::Compare(WithoutHiddenColours(testing::ToRgba(graphic)), WithoutHiddenColours(reference), true);
  EXPECT_LE(d.maxChannelDifference, 1);
}

// The peer stopped early and shows the scan inverted: compared are the rows
// it decoded, ours inverted, against a picture whose own 1-bit copy in the
// file's second image is black on white, as ours is.
TEST(TIFFSamples, ThunderScanMatchesTheRowsThePeerDecoded) {
  TTIFFGraphic graphic;
  TFileStream stream(testing::SamplePath("tiff/text_thunderscan.tif"), fmOpenRead);
  graphic.LoadFromStream(stream);
  testing::RgbaImage ours = testing::ToRgba(graphic);
  testing::RgbaImage reference = testing::ReadPng(testing::SamplePath("tiff/text_thunderscan.tif.ref.png"));
  ASSERT_EQ(ours.width, 1512);
  ASSERT_EQ(ours.height, 359);
  // Only the first 320 of the 359 rows are compared. Both images are cut to that height, and their
  // arrays to 1512 x 320 x 4 bytes.
  const int decodedRows = 320;
  for (testing::RgbaImage* image : {&ours, &reference}) {
    image->height = decodedRows;
    image->pixels.resize(size_t{1512} * decodedRows * 4);
  }
  // Inverts red, green and blue of ours, leaving alpha, every fourth byte, untouched.
  for (size_t i = 0; i < ours.pixels.size(); ++i)
    if (i % 4 != 3) ours.pixels[i] = static_cast<uint8_t>(255 - ours.pixels[i]);
  // Judged by the mean difference, under 0.5, not by exact equality.
  EXPECT_LT(testing::Compare(ours, reference, false).meanDifference, 0.5);
}

TEST(TIFFSamples, OldStyleJPEGIsRefused) {
  TTIFFGraphic graphic;
  TFileStream stream(testing::SamplePath("tiff/smallliz_ojpeg.tif"), fmOpenRead);
  // Recognition passes, so the refusal has to come from the load itself.
  EXPECT_TRUE(TTIFFGraphic::RecognizesStream(stream));
  try {
    graphic.LoadFromStream(stream);
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    // The caught message has no class prefix, so one is added to match kUnsupported.
    EXPECT_EQ("EInvalidGraphic: " + e.Message(), kUnsupported + "6 (old-style JPEG) is not supported.");
  }
}

using TIFFRegistry = testing::UnitsTest;

TEST_F(TIFFRegistry, ClaimedByContentAndByTheirExtensions) {
  // A big-endian file, to show that content recognition works for MM as well as II.
  TiffWriter w(true);
  w.Picture(1, 1, 1, 8, 1).Blocks({{9}});
  TMemoryStream tiff(w.Build());
  // The registry identifies the class from the bytes alone. Each of the three extensions maps to
  // the same class.
  EXPECT_EQ(FormatRegistry().ClassFromStream(tiff), &TTIFFGraphic::Class);
  for (const char* extension : {"tif", "tiff", "fax"})
    EXPECT_EQ(TPicture::FindExtension(extension), &TTIFFGraphic::Class) << extension;
}

}  // namespace
}  // namespace zembo
