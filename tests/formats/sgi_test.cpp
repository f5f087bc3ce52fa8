/*
 * Checks the SGI reader against files built by hand. It covers content recognition, verbatim
 * planes, packed rows found through start and length tables, and channel counts from one to five.
 * It also covers rows whose table entries point outside the file, refusals of headers and of sizes
 * the data cannot fill, reference images, and registration. Each file is a Layout passed to
 * SGIHeader, SGIPackRow or SGIPackedFile, then loaded with LoadBytes, with LoadError, or from a
 * memory stream set past some leading bytes.
 */
#include "formats/sgi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphic/format_registry.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/format_files.h"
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
using testing::Put16BE;
using testing::Put32BE;

using Layout = testing::SGILayout;
using testing::SGIHeader;
using testing::SGIPackRow;
using testing::SGIPackedFile;

TEST(SGI, ContentTestLooksAtMagicSampleSizeAndDimension) {
  // Each case changes one of the three header fields the recognizer looks at and says whether the
  // header should be accepted.
  struct Case {
    uint16_t magic;
    uint8_t bytesPerSample;
    uint16_t dimension;
    bool recognized;
  };
  // Magic 474 with one or two bytes a sample and a dimension from 1 to 3 is accepted. A sample
  // size of 0 or 3, a dimension of 0 or 4, or magic 475 is refused.
  const Case cases[] = {{474, 1, 3, true},  {474, 2, 1, true},  {474, 1, 2, true},  {474, 0, 3, false},
                        {474, 3, 3, false}, {474, 1, 0, false}, {474, 1, 4, false}, {475, 1, 3, false}};
  for (const Case& c : cases) {
    Layout l;
    l.magic = c.magic, l.bytesPerSample = c.bytesPerSample, l.dimension = c.dimension;
    // Three junk bytes come before the header, so recognition must begin at the current position.
    // The trailing zero puts data after the header, because a header alone is refused below.
    TMemoryStream stream(Cat(Bytes{1, 2, 3}, Cat(SGIHeader(l), {0})));
    stream.SetPosition(3);
    EXPECT_EQ(TSGIGraphic::RecognizesStream(stream), c.recognized)
        << c.magic << " " << int(c.bytesPerSample) << " " << c.dimension;
    // Recognition must put the stream back where it found it, at 3 and not at 0.
    EXPECT_EQ(stream.Position(), 3);
  }
  TMemoryStream headerOnly(SGIHeader(Layout{}));  // more than 512 bytes must remain
  EXPECT_FALSE(TSGIGraphic::RecognizesStream(headerOnly));
}

// Verbatim data holds one plane per channel, and each plane lists its rows bottom first. The
// bitmap's 24-bit pixels are stored blue, green, red.
TEST(SGI, VerbatimPlanesAreReadBottomRowFirst) {
  Layout l;
  l.width = 2, l.height = 2, l.channels = 3;
  // Red rows 0 and 1, green rows 0 and 1, blue rows 0 and 1.
  Bytes planes = {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24};
  TSGIGraphic g;
  LoadBytes(g, Cat(SGIHeader(l), planes));
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(RowBytes(g, 1, 6), (Bytes{21, 11, 1, 22, 12, 2}));  // file row 0 is the bottom row
  EXPECT_EQ(RowBytes(g, 0, 6), (Bytes{23, 13, 3, 24, 14, 4}));

  // 16-bit samples, most significant byte first, reduced to 8 bits.
  l.bytesPerSample = 2;
  Bytes wide;
  for (uint16_t v : {0x0000, 0x0101, 0x8080, 0xFFFF,    // red: row 0, row 1 (from 512 + width × 2)
                     0x0202, 0x0303, 0x0404, 0x0505,    // green: from 512 + height × width × 2
                     0x0606, 0x0707, 0x0808, 0x0909})
    Put16BE(wide, v);
  // Only each sample's high byte is kept. Red's top row is 0x8080 and 0xFFFF, which reach bitmap
  // row 0 as 128 and 255.
  LoadBytes(g, Cat(SGIHeader(l), wide));
  EXPECT_EQ(RowBytes(g, 1, 6), (Bytes{6, 2, 0, 7, 3, 1}));
  EXPECT_EQ(RowBytes(g, 0, 6), (Bytes{8, 4, 128, 9, 5, 255}));
}

TEST(SGI, RowTablesLocatePackedRows) {
  // A row start of 00 00 04 00 is offset 1024 from where the image begins.
  Layout l;
  l.storage = 1, l.width = 3;
  // Tables for one row of one channel: start 00 00 04 00, which is 1024, then length 5.
  Bytes file = Cat(SGIHeader(l), {0, 0, 4, 0, 0, 0, 0, 5});
  // Filler of 0xEE up to offset 1024, so the packed row begins exactly where the start table
  // points.
  file.resize(1024, 0xEE);
  // 0x83 copies the three bytes after it and 0 ends the row. The two leading bytes show that row
  // starts count from the position where loading began, not from the start of the stream.
  file = Cat(Bytes{0xAA, 0xBB}, Cat(file, {0x83, 7, 8, 9, 0}));  // two bytes before the image
  TSGIGraphic g;
  TMemoryStream stream(file);
  stream.SetPosition(2);
  g.LoadFromStream(stream);
  EXPECT_EQ(RowBytes(g, 0, 3), (Bytes{7, 8, 9}));

  // Colour rows from both tables, channel by channel.
  l.width = 2, l.height = 2, l.channels = 4;
  // Four channels give 32-bit pixels with alpha, and the fourth channel lands in the byte after
  // red.
  LoadBytes(g, SGIPackedFile(l, {{{1, 2}, {3, 4}}, {{11, 12}, {13, 14}}, {{21, 22}, {23, 24}}, {{31, 32}, {33, 34}}}));
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_TRUE(g.HasAlpha());
  EXPECT_EQ(RowBytes(g, 1, 8), (Bytes{21, 11, 1, 31, 22, 12, 2, 32}));
  EXPECT_EQ(RowBytes(g, 0, 8), (Bytes{23, 13, 3, 33, 24, 14, 4, 34}));

  // 16-bit packed rows.
  l.channels = 3, l.bytesPerSample = 2;
  // Only the high byte survives. Red's first sample in file row 0 is 0xFFFF, giving 255, and
  // green's second is 0x8080, giving 128. Blue's first sample in file row 1 is 0x0101, which
  // becomes 1 in bitmap row 0.
  LoadBytes(g, SGIPackedFile(l, {{{0xFFFF, 0}, {0, 0}}, {{0, 0x8080}, {0, 0}}, {{0, 0}, {0x0101, 0}}}));
  EXPECT_EQ(RowBytes(g, 1, 6), (Bytes{0, 0, 255, 0, 128, 0}));
  EXPECT_EQ(RowBytes(g, 0, 6), (Bytes{1, 0, 0, 0, 0, 0}));
}

TEST(SGI, OneChannelIsGreyAndOtherChannelCountsAreShownToo) {
  Layout l;
  // Dimension 2 with the layout's other defaults: a single grey channel.
  l.width = 3, l.dimension = 2;
  TSGIGraphic g;
  LoadBytes(g, Cat(SGIHeader(l), {0, 100, 255}));
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
  // Grey pictures get a full ramp of 256 entries, entry i being (i, i, i, 0).
  ASSERT_EQ(g.Palette().size(), 256u);
  EXPECT_EQ(g.Palette()[0], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(g.Palette()[100], (TPaletteEntry{100, 100, 100, 0}));
  EXPECT_EQ(RowBytes(g, 0, 3), (Bytes{0, 100, 255}));

  // 16-bit grey, verbatim and packed: one byte per pixel in the 8-bit bitmap.
  l.bytesPerSample = 2;
  Bytes wide;
  for (uint16_t v : {0xFFFF, 0x8080, 0x0101}) Put16BE(wide, v);
  LoadBytes(g, Cat(SGIHeader(l), wide));
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
  // Four bytes are read for three pixels. The fourth lies beyond the pixels in the bitmap row and
  // stays 0.
  EXPECT_EQ(RowBytes(g, 0, 4), (Bytes{255, 128, 1, 0}));
  LoadBytes(g, SGIPackedFile(l, {{{0xFFFF, 0x8080, 0x0101}}}));
  EXPECT_EQ(RowBytes(g, 0, 4), (Bytes{255, 128, 1, 0}));

  // Grey and alpha: grey in blue, green and red, alpha beside it.
  l.bytesPerSample = 1, l.channels = 2, l.width = 2;
  // Two planes: grey 50 and 60, then alpha 255 and 0.
  LoadBytes(g, Cat(SGIHeader(l), {50, 60, 255, 0}));
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_TRUE(g.HasAlpha());
  EXPECT_EQ(RowBytes(g, 0, 8), (Bytes{50, 50, 50, 255, 60, 60, 60, 0}));

  // Five channels: the first three.
  l.channels = 5, l.width = 1;
  // Five channels still give 24-bit pixels built from the first three planes as red, green and
  // blue.
  LoadBytes(g, Cat(SGIHeader(l), {1, 2, 3, 4, 5}));
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(RowBytes(g, 0, 3), (Bytes{3, 2, 1}));
  LoadBytes(g, SGIPackedFile(l, {{{1}}, {{2}}, {{3}}, {{4}}, {{5}}}));
  EXPECT_EQ(RowBytes(g, 0, 3), (Bytes{3, 2, 1}));
}

TEST(SGI, RowsOutsideTheFileStayBlack) {
  Layout l;
  l.width = 2, l.height = 3, l.channels = 3;
  Bytes file = SGIPackedFile(l, {{{1, 2}, {3, 4}, {5, 6}}, {{11, 12}, {13, 14}, {15, 16}}, {{21, 22}, {23, 24}, {25, 26}}});
  // The start table begins at 512 with one big-endian 32-bit entry per row per channel, channel by
  // channel. With 3 rows and 3 channels, index is channel × 3 + row, and the length table begins
  // at entry 9.
  auto setStart = [&](Bytes& f, size_t index, uint32_t value) {
    for (int k = 0; k < 4; ++k) f[512 + 4 * index + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
  };
  auto setLength = [&](Bytes& f, size_t index, uint32_t value) {
    for (int k = 0; k < 4; ++k) f[512 + 4 * (9 + index) + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
  };
  Bytes outside = file;
  setStart(outside, 1, 0xFFFFFFF0);    // red, row 1: beyond the end
  setLength(outside, 5, 0xFFFFFFFF);   // green, row 2: a length far beyond the file
  setStart(outside, 8, static_cast<uint32_t>(file.size()));  // blue, row 2: just at the end
  TSGIGraphic g;
  LoadBytes(g, outside);
  // File row 0 is bitmap row 2, and it is untouched by the changes.
  EXPECT_EQ(RowBytes(g, 2, 6), (Bytes{21, 11, 1, 22, 12, 2}));
  EXPECT_EQ(RowBytes(g, 1, 6), (Bytes{23, 13, 0, 24, 14, 0}));  // not the red of the row before
  // Green's length beyond the file does not stop its row from decoding, so 15 and 16 remain. Blue
  // starts at the very end and stays 0.
  EXPECT_EQ(RowBytes(g, 0, 6), (Bytes{0, 15, 5, 0, 16, 6}));

  // Rows scattered over a large file are fetched one by one, with the same result.
  Bytes scattered = file;
  // 200000 zero bytes move the copy of blue's last row far from the other rows.
  scattered.resize(scattered.size() + 200000, 0);
  const Bytes lastRow = SGIPackRow({25, 26}, 1);
  const uint32_t farOffset = static_cast<uint32_t>(scattered.size());
  scattered = Cat(scattered, lastRow);
  // Only blue row 2's start moves to the far copy. Its length entry keeps the packed value.
  setStart(scattered, 8, farOffset);
  LoadBytes(g, scattered);
  EXPECT_EQ(RowBytes(g, 0, 6), (Bytes{25, 15, 5, 26, 16, 6}));
  EXPECT_EQ(RowBytes(g, 2, 6), (Bytes{21, 11, 1, 22, 12, 2}));

  // Grey rows are decoded straight into the bitmap, which starts black.
  Layout grey;
  grey.width = 4, grey.height = 2;
  Bytes greyFile = SGIPackedFile(grey, {{{1, 2, 3, 4}, {5, 6, 7, 8}}});
  // Grey row 1 starts past the file. It becomes bitmap row 0, which stays zero while bitmap row 1
  // decodes.
  setStart(greyFile, 1, 0x7FFFFFFF);
  LoadBytes(g, greyFile);
  EXPECT_EQ(RowBytes(g, 1, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(RowBytes(g, 0, 4), (Bytes{0, 0, 0, 0}));
}

TEST(SGI, SizesTheFileCannotFillAndBadHeadersAreRefused) {
  const std::string shortData = "EInvalidGraphic: Stream read error in SGI file.";
  // Starts from a default layout, applies the case's change, and appends the data after the
  // header.
  auto with = [](auto change, Bytes data) {
    Layout l;
    change(l);
    return Cat(SGIHeader(l), data);
  };
  struct Case {
    std::string name;
    Bytes file;
    std::string result;
  };
  // A 2 × 2 picture with three planes needs 12 bytes and gets 11. 16000 × 16000 is far beyond 100
  // bytes. The packed cases lack room for the tables, or for rows 16000 wide even at the densest
  // encoding. A zero width still loads as an empty picture.
  const Case cases[] = {
      {"verbatim planes one byte short", with([](Layout& l) { l.width = 2, l.height = 2, l.channels = 3; }, Bytes(11, 1)),
       shortData},
      {"verbatim, declared far beyond the data",
       with([](Layout& l) { l.width = 16000, l.height = 16000; }, Bytes(100, 1)), shortData},
      {"packed, tables cut short",
       with([](Layout& l) { l.storage = 1, l.height = 4, l.channels = 3; }, Bytes(90, 0)), shortData},
      {"packed, too little data for any encoding",
       with([](Layout& l) { l.storage = 1, l.width = 16000, l.height = 2; }, Bytes(16 + 200, 0)), shortData},
      {"beyond the pixel limit", with([](Layout& l) { l.width = 65535, l.height = 65535; }, {1}),
       testing::PixelLimitError("SGI", 65535, 65535)},
      {"zero width gives an empty picture", with([](Layout& l) { l.width = 0; }, {1}), "loaded"},
      {"no channels", with([](Layout& l) { l.channels = 0; }, {1}),
       "EColorConversionError: Sample count per pixel does not correspond to the given color scheme."},
      {"three bytes a sample", with([](Layout& l) { l.bytesPerSample = 3; }, {1, 2, 3}),
       "EColorConversionError: Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
      {"not the magic", with([](Layout& l) { l.magic = 475; }, {1}),
       "EInvalidGraphic: Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format."},
      {"header cut short", Bytes(100, 1), "EReadError: Stream read error"},
  };
  for (const Case& c : cases) {
    // LoadError yields "loaded" on success, otherwise the exception's class and message.
    EXPECT_EQ(LoadError<TSGIGraphic>(c.file), c.result) << c.name;
  }
}

TEST(SGI, RealWorldFilesMatchTheirReferences) {
  // Exactly: 16-bit samples reduce as the references do, and neither applies
  // PIXMIN and PIXMAX (normalize_*: stored values stand as they are).
  const char* files[] = {"hopper.bw",           "hopper.rgb",
                         "hopper_rle.sgi",      "hopper16.rgb",
                         "input_rle_70x46.sgi", "normalize_8bit_offset.sgi",
                         "normalize_16bit_offset.sgi", "transparent_rgba.sgi",
                         "tv16_rle.sgi"};
  for (const char* file : files) {
    auto d = testing::CompareWithReference<TSGIGraphic>(std::string("sgi/") + file, true);
    // Zero difference: each file must match its reference exactly.
    EXPECT_EQ(d.maxChannelDifference, 0) << file;
  }
}

using SGIRegistry = testing::UnitsTest;

TEST_F(SGIRegistry, ClaimedByContentAndByItsExtensions) {
  Layout l;
  // A default header followed by one byte is claimed by the registry. Each of the four extensions
  // maps to the same class.
  TMemoryStream stream(Cat(SGIHeader(l), {9}));
  EXPECT_EQ(FormatRegistry().ClassFromStream(stream), &TSGIGraphic::Class);
  for (const char* extension : {"sgi", "rgba", "rgb", "bw"})
    EXPECT_EQ(TPicture::FindExtension(extension), &TSGIGraphic::Class) << extension;
}

}  // namespace
}  // namespace zembo
