/*
 * Exercises TPPMGraphic, the reader of portable maps P1 to P6, by loading byte buffers built from
 * text and raw bytes and reading back rows, palette and properties. Recognition must find P and a
 * digit at the current position and leave the stream where it was. Loading is checked for header
 * layouts, bit packing of bitmaps, scaling of samples by the declared maximum, the exact message
 * of each damaged file and row progress. Sample files are compared with reference images, and the
 * registry must pick the class by content and by extension.
 */
#include "formats/ppm.h"

#include <gtest/gtest.h>

#include <string>

#include "graphic/format_registry.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/picture.h"
#include "support/bytes.h"
#include "support/load.h"
#include "support/reference_image.h"
#include "support/units_fixture.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::LoadError;
using testing::LoadBytes;
using testing::RowBytes;
using testing::Cat;

// Copies the characters one for one, so a literal's escapes such as \x69 become the file's raw
// bytes.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(PortableMap, RecognisesPAndADigitWithoutMovingTheStream) {
  struct Case {
    std::string bytes;
    int64_t position;
    bool recognized;
  };
  // The second case starts two bytes in, so the magic is looked for at the current position rather
  // than at 0. P0 and P7 are refused, although P7 still loads as an empty picture, and a correct
  // P6 header of only 10 bytes is refused as too short.
  const Case cases[] = {
      {"P6\n2 1\n255\nabcdef", 0, true}, {"xxP1 1 1\n1 0 0 0", 2, true}, {"P7 332\n1 1 1\n", 0, false},
      {"P0 1 1 255 1 2", 0, false},      {"P6\n1 1\n255", 0, false},      // 10 bytes only
      {"BM6 1 1 255 123", 0, false},
  };
  for (const Case& c : cases) {
    TMemoryStream stream(Text(c.bytes));
    stream.SetPosition(c.position);
    EXPECT_EQ(TPPMGraphic::RecognizesStream(stream), c.recognized) << c.bytes;
    // Whether or not the stream is claimed, the position after the check must equal the one set
    // before it.
    EXPECT_EQ(stream.Position(), c.position);
  }
}

TEST(PortableMap, HeadersReadAcrossLinesCommentsAndOneLine) {
  // Comments may hold digits and may sit between any two numbers; the whole
  // header may stand on the magic's line.
  const std::string headers[] = {
      "P6\n# a comment\n# 12 more\n2 1\n255\n",
      "P6 2 1 255\n",
      "P6 2#width\n1 # height\n255\n",
  };
  for (const std::string& h : headers) {
    TPPMGraphic g;
    LoadBytes(g, Cat(Text(h), Bytes{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(g.Width(), 2) << h;
    EXPECT_EQ(g.Height(), 1);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(RowBytes(g, 0, 6), (Bytes{3, 2, 1, 6, 5, 4})) << h;  // stored blue, green, red
    EXPECT_EQ(g.ImageProperties().Scheme, TSampleScheme::ssRGB);
    EXPECT_EQ(g.ImageProperties().CompressionKind, TCompressionKind::ckNone);
  }
}

TEST(PortableMap, BitmapsPackPixelsMostSignificantFirst) {
  struct Case {
    std::string file;
    Bytes firstRow;
  };
  // Nine pixels 0 1 1 0 1 0 0 1 1 fill the first byte as 01101001, 0x69, and the ninth pixel
  // starts a second byte padded with zeros to 0x80; four pixels 0101 give 0x50 the same way.
  const Case cases[] = {
      {"P1\n9 1\n0 1 1 0 1 0 0 1 1\n", {0x69, 0x80}},
      {"P1\n9 1\n011010011", {0x69, 0x80}},  // separators are optional
      {"P1 4 1 0101", {0x50}},               // four pixels, not one number
      {"P1 4 1 0x1,0;1", {0x50}},            // any other character separates pixels
      {"P4\n9 2\n\x69\x80\xFF\x80", {0x69, 0x80}},
      {std::string("P4\n16 2\n\x12\x34\x56\x78", 12), {0x12, 0x34}},
  };
  for (const Case& c : cases) {
    TPPMGraphic g;
    LoadBytes(g, Text(c.file));
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf1bit) << c.file;
    EXPECT_EQ(RowBytes(g, 0, c.firstRow.size()), c.firstRow) << c.file;
    ASSERT_EQ(g.Palette().size(), 2u);
    EXPECT_EQ(g.Palette()[0], (TPaletteEntry{255, 255, 255, 0}));  // 0 is white
    EXPECT_EQ(g.Palette()[1], (TPaletteEntry{0, 0, 0, 0}));
  }
  TPPMGraphic g;
  LoadBytes(g, Text("P4\n16 2\n\x12\x34\x56\x78"));
  EXPECT_EQ(RowBytes(g, 1, 2), (Bytes{0x56, 0x78}));  // 16 pixels take 2 bytes a row
}

TEST(PortableMap, SamplesAreScaledByTheirMaximum) {
  struct Case {
    std::string name;
    Bytes file;
    Bytes row;
  };
  // Each sample becomes sample × 255 / maximum, rounded: with maximum 15, 1 gives 17 and 8 gives
  // 136; with maximum 100, 50 gives 128; a two-byte 0x8000 of 65535 and 512 of 1023 both give 128.
  // Colour rows come out blue first, so red 255, green 0, blue 128 reads 128, 0, 255.
  const Case cases[] = {
      {"plain grey, maximum 15", Text("P2 4 1 15\n0 1 15 8\n"), {0, 17, 255, 136}},
      {"plain colour over its maximum", Text("P3 1 1 255\n300 0 128\n"), {128, 0, 255}},
      {"raw grey, maximum 100", Cat(Text("P5 2 1 100\n"), {50, 100}), {128, 255}},
      {"raw grey, two bytes a sample", Cat(Text("P5 2 1 65535\n"), {0x80, 0x00, 0xFF, 0xFF}), {128, 255}},
      {"raw colour, two bytes a sample", Cat(Text("P6 1 1 1023\n"), {0x03, 0xFF, 0x00, 0x00, 0x02, 0x00}),
       {128, 0, 255}},
  };
  for (const Case& c : cases) {
    TPPMGraphic g;
    LoadBytes(g, c.file);
    EXPECT_EQ(RowBytes(g, 0, c.row.size()), c.row) << c.name;
  }
  TPPMGraphic grey;
  // A plain grey map loads as 8-bit indexed pixels rather than 24-bit, with a grey palette looked
  // up by sample.
  LoadBytes(grey, Text("P2 1 1 255 7"));
  EXPECT_EQ(grey.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(grey.Palette()[200], (TPaletteEntry{200, 200, 200, 0}));
}

TEST(PortableMap, BadFilesEndWithTheirMessages) {
  const std::string shortData = "EInvalidGraphic: Stream read error in PPM file.";
  const std::string invalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.";
  struct Case {
    std::string name;
    Bytes file;
    std::string result;
  };
  // A raw 10 × 2 grey map owes twenty bytes and gets only 10. The 60000 × 60000 case carries 80
  // bytes yet fails on the pixel limit, so the declared size is judged before the data is read. A
  // zero width and P7 both load without error, while a letter after P fails in the integer
  // conversion of the magic digit.
  const Case cases[] = {
      {"raw grey 10 bytes short", Cat(Text("P5 10 2 255\n"), Bytes(10, 7)), shortData},
      {"header ends early", Text("P6 2 1"), shortData},
      {"empty", {}, shortData},
      {"plain data ends early", Text("P2 3 1 255 1 2"), shortData},
      {"declared far beyond the data", Text("P5 10000 10000 255\n1234"), shortData},
      {"plain, declared far beyond the data", Text("P3 10000 10000 255\n1 2 3"), shortData},
      {"beyond the pixel limit", Text("P4 1000000 1000000\n"), testing::PixelLimitError("PPM", 1000000, 1000000)},
      {"60000 x 60000 of 100 bytes", Cat(Text("P5 60000 60000 255\n"), Bytes(80, 1)),
       testing::PixelLimitError("PPM", 60000, 60000)},
      {"number overflows", Text("P5 99999999999999 1 255\n"), invalid},
      // 4294967300 is 4 once it wraps at 32 bits; 1 << 30 is the largest number taken.
      {"number that would wrap to 4", Cat(Text("P5 4294967300 1 255\n"), Bytes(4, 1)), invalid},
      {"one past the largest number", Text("P5 1073741825 1 255\n"), invalid},
      {"signed width", Cat(Text("P5 +2 1 255\n"), Bytes(2, 1)), invalid},
      {"negative height", Cat(Text("P5 2 -1 255\n"), Bytes(2, 1)), invalid},
      {"signed sample of a plain map", Text("P2 2 1 255\n1 -2"), invalid},
      {"zero width gives an empty picture", Text("P5 0 1 255\n"), "loaded"},
      {"maximum zero", Text("P5 1 1 0\n\x01"), invalid},
      {"not P at all", Text("Q6 1 1 255 abc"), invalid},
      {"a bitmap's stray characters separate pixels, the data then ends", Text("P1 2 1 0x"), shortData},
      {"letter after P", Text("PX 1 1 255"), "EConvertError: 'X' is not a valid integer value"},
      {"P7 gives an empty picture", Text("P7 332\n1 1 1\n"), "loaded"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadError<TPPMGraphic>(c.file), c.result) << c.name;
    // Refused before allocating: well under a second even for the huge claims.
  }
  // P7 is refused by RecognizesStream, yet loading it directly leaves an empty picture rather than
  // throwing.
  TPPMGraphic g;
  LoadBytes(g, Text("P7 332\n1 1 1\n"));
  EXPECT_TRUE(g.Empty());

  // A load that fails in the pixel data leaves the picture from before.
  LoadBytes(g, Text("P2 1 1 255 9"));
  EXPECT_THROW(LoadBytes(g, Text("P2 2 2 255\n1 2 3 xxxxxxxx")), EInvalidGraphic);  // fails at the last sample
  // Width 1 and sample 9 come from the earlier P2 1 1 load, not from the 2 × 2 map that failed.
  EXPECT_EQ(g.Width(), 1);
  EXPECT_EQ(RowBytes(g, 0, 1), (Bytes{9}));
}

TEST(PortableMap, RowProgressCountsRowsBeforeTheCurrentOne) {
  TPPMGraphic g;
  std::vector<int> percents;
  // Only the running stage is recorded, so start and end notifications add no entries.
  g.OnProgress = [&](TGraphic&, TProgressStage stage, uint8_t percent, bool, const TRect&, const std::string&) {
    if (stage == TProgressStage::psRunning) percents.push_back(percent);
  };
  LoadBytes(g, Text("P2 1 3 255 1 2 3"));
  // Three rows give the share of rows done before each one: 0/3, 1/3 and 2/3, rounded to 0, 33 and
  // 67.
  EXPECT_EQ(percents, (std::vector<int>{0, 33, 67}));
}

TEST(PortableMap, RealWorldFilesMatchTheirReferences) {
  const char* files[] = {"circle2_P4_spaces.pnm", "colors_P3_comments.ppm", "feep16_P2.pgm",
                         "feep_P2_maxval15.pgm",  "gimp_ascii_P1.pbm",      "gimp_ascii_P2.pgm",
                         "gimp_ascii_P3.ppm",     "gimp_raw_P4.pbm",        "gimp_raw_P5.pgm",
                         "gimp_raw_P6.ppm",       "hopper_16bit_P5.pgm",    "j_P1_comment.pbm",
                         "rays2_P5_spaces.pnm"};
  for (const char* file : files) {
    auto d = testing::CompareWithReference<TPPMGraphic>(std::string("pnm/") + file, false);
    EXPECT_LE(d.maxChannelDifference, 1) << file;  // rounding of the maximum's scaling
  }
}

using PortableMapRegistry = testing::UnitsTest;

// The content P6 alone, with no file name, leads the registry to the PPM class, and the pgm
// extension maps to the same class.
TEST_F(PortableMapRegistry, ClaimedByContentWhateverTheExtension) {
  TMemoryStream stream(Text("P6 2 1 255\nabcdef"));
  EXPECT_EQ(FormatRegistry().ClassFromStream(stream), &TPPMGraphic::Class);
  EXPECT_EQ(TPicture::FindExtension("pgm"), &TPPMGraphic::Class);
}

}  // namespace
}  // namespace zembo
