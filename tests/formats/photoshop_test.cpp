/*
 * Checks TPSDGraphic, the Photoshop loader. It covers the signature test and how each colour mode
 * and depth becomes a bitmap pixel format. It also covers when the channel after the colour ones
 * becomes alpha, how packed rows are cut to their width and read in bands, and which files are
 * refused with which error. Tests set fields of a testing::PSDLayout and call Build. LayerSection
 * supplies the layer and mask bytes that decide transparency, and Pixels flattens a bitmap so that
 * colours can be compared. The last test compares sample files with reference decodes.
 */
#include "formats/photoshop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/streams.h"
#include "support/bytes.h"
#include "support/format_files.h"
#include "support/load.h"
#include "support/reference_image.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::LoadBytes;
using testing::LoadResult;
using testing::Put16BE;
using testing::Put32BE;

using PSD = testing::PSDLayout;

// A layer and mask section: a layer count with no layer records, an empty
// global mask, then further information under the keys given (a layers key
// holds its own count).
Bytes LayerSection(int16_t count, const std::vector<std::string>& keys = {}, int16_t keyedCount = 0) {
  Bytes b;
  // A layer information length of 2 covers only the 16-bit layer count that follows; no layer
  // records come after it.
  Put32BE(b, 2);
  Put16BE(b, static_cast<uint16_t>(count));
  // A zero global mask length leaves the mask empty, so any keys start right after it.
  Put32BE(b, 0);
  for (const std::string& key : keys) {
    // Each key block is the 8BIM signature, the four-character key and a data length of 4. That
    // data is a 16-bit count and two zero bytes.
    b = Cat(b, {'8', 'B', 'I', 'M'});
    b.insert(b.end(), key.begin(), key.end());
    Put32BE(b, 4);
    // Only keys starting with Lr carry keyedCount; the others, such as Mtrn and Mt16, hold 0.
    Put16BE(b, static_cast<uint16_t>(key.starts_with("Lr") ? keyedCount : 0));
    Put16BE(b, 0);
  }
  return b;
}

const std::string kInvalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected PSD or PDD image format.";
const std::string kShort = "EReadError: Stream read error";

// Alpha is set to 0 in every pixel, so the expected lists compare colour only.
std::vector<TRGBA> Pixels(const TBitmap& g) {
  std::vector<TRGBA> out;
  for (int y = 0; y < g.Height(); ++y)
    for (int x = 0; x < g.Width(); ++x) {
      TRGBA c = g.GetPixel(x, y);
      c.a = 0;
      out.push_back(c);
    }
  return out;
}

// Recognition needs more than the 26 header bytes and accepts either case of signature, but
// refuses version 2. Loading then rejects the lower-case signature.
TEST(Photoshop, RecognisesTheSignatureAndVersionWithoutMovingTheStream) {
  PSD psd;
  psd.planes = {{1, 2}, {3, 4}, {5, 6}};
  PSD lower = psd;
  lower.signature = "8bps";
  PSD version2 = psd;
  version2.version = 2;
  const Bytes file = psd.Build();
  const Bytes header26(file.begin(), file.begin() + 26);
  struct Case {
    std::string name;
    Bytes bytes;
    bool recognized;
  };
  const Case cases[] = {
      {"plain", psd.Build(), true},
      {"lower-case signature", lower.Build(), true},
      {"version 2", version2.Build(), false},
      {"27 bytes", Cat(header26, {0}), true},
      {"26 bytes", header26, false},
  };
  for (const Case& c : cases) {
    // Two leading bytes show that the test reads from the current position and restores it
    // afterwards.
    TMemoryStream stream(Cat({7, 7}, c.bytes));
    stream.SetPosition(2);
    EXPECT_EQ(TPSDGraphic::RecognizesStream(stream), c.recognized) << c.name;
    EXPECT_EQ(stream.Position(), 2) << c.name;
  }
  // Claimed, but only the exact signature loads.
  EXPECT_EQ(LoadResult<TPSDGraphic>(lower.Build()), kInvalid);
}

TEST(Photoshop, EveryColourModeLoadsItsComposite) {
  // The colour data is three planes of 256 bytes, red, green and blue, so entry 5 is 200, 100, 50
  // and entry 255 is 1, 2, 3.
  Bytes palette(768, 0);
  palette[5] = 200, palette[256 + 5] = 100, palette[512 + 5] = 50;  // entry 5
  palette[255] = 1, palette[256 + 255] = 2, palette[512 + 255] = 3;  // entry 255
  struct Case {
    std::string name;
    PSD psd;
    TPixelFormat format;
    std::vector<TRGBA> pixels;  // r, g, b, top row first
  };
  auto psd = [](uint16_t mode, uint16_t depth, std::vector<Bytes> planes, Bytes colourData = {}) {
    PSD p;
    p.mode = mode, p.depth = depth, p.planes = std::move(planes), p.colourData = std::move(colourData);
    return p;
  };
  const TRGBA white{255, 255, 255, 0}, black{0, 0, 0, 0};
  // For the bitmap case, row 0 holds 0x40, bits 0 then 1, so white then black. Row 1 holds 0x80,
  // so black then white.
  const Case cases[] = {
      // 0 is white; each row takes (width + 7) div 8 bytes.
      {"bitmap", [&] { PSD p = psd(0, 1, {{0x40, 0x80}}); p.width = 2, p.height = 2; return p; }(),
       TPixelFormat::pf1bit, {white, black, black, white}},
      {"grey with alpha: the first channel", psd(1, 8, {{10, 250}, {0, 0}}), TPixelFormat::pf8bit,
       {{10, 10, 10, 0}, {250, 250, 250, 0}}},
      {"grey, 16 bits: the high byte", psd(1, 16, {{0x12, 0xFF, 0xFE, 0x01}}), TPixelFormat::pf8bit,
       {{0x12, 0x12, 0x12, 0}, {0xFE, 0xFE, 0xFE, 0}}},
      {"duotone: grey, its colour data skipped", psd(8, 8, {{7, 8}}, Bytes(524, 0xAB)), TPixelFormat::pf8bit,
       {{7, 7, 7, 0}, {8, 8, 8, 0}}},
      {"indexed, 256 entries in planes", psd(2, 8, {{5, 255}}, palette), TPixelFormat::pf8bit,
       {{200, 100, 50, 0}, {1, 2, 3, 0}}},
      {"indexed, 16 bits: the high byte", psd(2, 16, {{5, 0xFF, 255, 0}}, palette), TPixelFormat::pf8bit,
       {{200, 100, 50, 0}, {1, 2, 3, 0}}},
      {"RGB", psd(3, 8, {{1, 2}, {3, 4}, {5, 6}}), TPixelFormat::pf24bit, {{1, 3, 5, 0}, {2, 4, 6, 0}}},
      {"RGB, 16 bits", psd(3, 16, {{0x12, 0x34, 0, 0}, {0, 0, 0xFF, 0xFF}, {0x80, 0x80, 0, 0}}),
       TPixelFormat::pf24bit, {{0x12, 0, 0x80, 0}, {0, 0xFF, 0, 0}}},
      {"five channels, no merged transparency: RGB from the first three",
       psd(3, 8, {{1, 2}, {3, 4}, {5, 6}, {255, 0}, {9, 9}}), TPixelFormat::pf24bit, {{1, 3, 5, 0}, {2, 4, 6, 0}}},
      {"multichannel as RGB", psd(7, 8, {{1, 2}, {3, 4}, {5, 6}}), TPixelFormat::pf24bit,
       {{1, 3, 5, 0}, {2, 4, 6, 0}}},
      // Stored inverted: 255 is no ink.
      {"CMYK of five channels", psd(4, 8, {{255, 0}, {255, 255}, {255, 255}, {255, 255}, {0, 0}}),
       TPixelFormat::pf24bit, {white, {0, 255, 255, 0}}},
      {"Lab: full L, neutral a and b is white", psd(9, 8, {{255, 0}, {128, 128}, {128, 128}}),
       TPixelFormat::pf24bit, {white, black}},
  };
  for (const Case& c : cases) {
    // Each case must give the same pixels with compression 0, 1 and 2.
    for (uint16_t compression : {0, 1, 2}) {
      PSD p = c.psd;
      p.compression = compression;  // 2 is read as raw
      TPSDGraphic g;
      LoadBytes(g, p.Build());
      EXPECT_EQ(g.PixelFormat(), c.format) << c.name;
      EXPECT_EQ(Pixels(g), c.pixels) << c.name << ", compression " << compression;
    }
  }

  // A negative layer count marks the fourth channel as merged transparency. Its 255 and 0 land in
  // the fourth byte of each 32-bit pixel.
  PSD rgba = psd(3, 8, {{1, 2}, {3, 4}, {5, 6}, {255, 0}});
  rgba.layers = LayerSection(-1);
  TPSDGraphic g;
  LoadBytes(g, rgba.Build());
  EXPECT_TRUE(g.HasAlpha());
  EXPECT_EQ(g.ScanLine(0)[3], 255);
  EXPECT_EQ(g.ScanLine(0)[7], 0);
  EXPECT_EQ(g.ImageProperties().Scheme, TSampleScheme::ssRGBA);
  EXPECT_EQ(g.ImageProperties().FileChannels, 4);
  LoadBytes(g, psd(2, 8, {{5, 255}}, palette).Build());
  EXPECT_EQ(g.Palette().size(), 256u);
  // Longer colour data: planes a third of it apart, 256 entries of each.
  Bytes longPalette(1536, 0);
  // With 1536 bytes, green starts at 512 and blue at 1024, so entry 5 reads 10, 20, 30.
  longPalette[5] = 10, longPalette[512 + 5] = 20, longPalette[1024 + 5] = 30;
  LoadBytes(g, psd(2, 8, {{5, 5}}, longPalette).Build());
  EXPECT_EQ(g.Palette().size(), 256u);
  EXPECT_EQ(Pixels(g)[0], (TRGBA{10, 20, 30, 0}));
}

TEST(Photoshop, OnlyTheMergedPicturesTransparencyBecomesAlpha) {
  // The channel after the colour ones is transparency where the layer count
  // is negative, or where there are layers and a key marks the merged
  // picture transparent; a saved selection or spot channel is not.
  struct Case {
    std::string name;
    Bytes layers;
    bool alpha;
  };
  // The last case keeps the 4-byte length and one byte of the count, too little to read the count.
  const Bytes negative = LayerSection(-1);
  const Case sections[] = {
      {"no layer section", {}, false},
      {"no layers, only a global mask", LayerSection(0), false},
      {"negative layer count", LayerSection(-1), true},
      {"layers, no transparency key", LayerSection(2), false},
      {"layers and a merged transparency key", LayerSection(2, {"Mtrn"}), true},
      {"layers and a 16-bit merged transparency key", LayerSection(1, {"Mt16"}), true},
      {"a transparency key without layers", LayerSection(0, {"Mtrn"}), false},
      {"16-bit layers with a negative count", LayerSection(0, {"Lr16"}, -3), true},
      {"16-bit layers and their transparency key", LayerSection(0, {"Lr16", "Mt16"}, 2), true},
      {"a layer count cut short by the section's end", Bytes(negative.begin(), negative.begin() + 5), false},
  };
  struct Mode {
    std::string name;
    uint16_t mode;
    std::vector<Bytes> planes;  // the colour ones, then the candidate transparency and a spot channel
    std::vector<TRGBA> opaque;  // the two pixels without alpha
  };
  const Mode modes[] = {
      {"grey", 1, {{10, 250}, {255, 0}, {7, 7}}, {{10, 10, 10, 255}, {250, 250, 250, 255}}},
      {"RGB", 3, {{1, 2}, {3, 4}, {5, 6}, {255, 0}, {7, 7}}, {{1, 3, 5, 255}, {2, 4, 6, 255}}},
      {"CMYK", 4, {{255, 0}, {255, 255}, {255, 255}, {255, 255}, {255, 0}, {7, 7}},
       {{255, 255, 255, 255}, {0, 255, 255, 255}}},
      {"Lab", 9, {{255, 0}, {128, 128}, {128, 128}, {255, 0}, {7, 7}}, {{255, 255, 255, 255}, {0, 0, 0, 255}}},
  };
  // Every mode meets every layer section, raw and packed. The candidate channel {255, 0} becomes
  // alpha 255 and 0 only where the section says so; the spot channel of 7s never does.
  for (const Mode& m : modes)
    for (const Case& c : sections)
      for (uint16_t compression : {0, 1}) {
        PSD p;
        p.mode = m.mode, p.planes = m.planes, p.layers = c.layers, p.compression = compression;
        TPSDGraphic g;
        LoadBytes(g, p.Build());
        const std::string what = m.name + ", " + c.name + ", compression " + std::to_string(compression);
        EXPECT_EQ(g.HasAlpha(), c.alpha) << what;
        EXPECT_EQ(g.PixelFormat() == TPixelFormat::pf32bit, c.alpha) << what;
        for (int x = 0; x < 2; ++x) {
          TRGBA expected = m.opaque[static_cast<size_t>(x)];
          // Without alpha, GetPixel reports 255 for both pixels, as the opaque lists hold.
          if (c.alpha) expected.a = x == 0 ? 255 : 0;
          EXPECT_EQ(g.GetPixel(x, 0), expected) << what << ", pixel " << x;
        }
      }

  // 16-bit transparency keeps its high byte.
  PSD wide;
  // 16-bit grey 0x1234 and 0xABCD give 0x12 and 0xAB, and transparency 0x80FF and 0x0001 gives
  // 0x80 and 0x00.
  wide.mode = 1, wide.depth = 16, wide.planes = {{0x12, 0x34, 0xAB, 0xCD}, {0x80, 0xFF, 0x00, 0x01}};
  wide.layers = LayerSection(-1);
  TPSDGraphic g;
  LoadBytes(g, wide.Build());
  EXPECT_EQ(g.GetPixel(0, 0), (TRGBA{0x12, 0x12, 0x12, 0x80}));
  EXPECT_EQ(g.GetPixel(1, 0), (TRGBA{0xAB, 0xAB, 0xAB, 0x00}));
}

TEST(Photoshop, PackedRowsAreCutAtTheirWidthAndShortOnesStayBlack) {
  // Each row is decoded on its own: a row that unpacks to more than its
  // width does not push the rows after it along.
  PSD p;
  p.mode = 1, p.width = 3, p.height = 2, p.compression = 1;
  p.planes = {{0, 0, 0, 0, 0, 0}};
  Bytes file = p.Build();
  // The last twelve bytes are the table of two 16-bit row lengths and the two rows Build packed,
  // four bytes each. They are rebuilt by hand below.
  const size_t tableAt = file.size() - 2 * 2 - 2 * 4;
  Bytes overflowing(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(tableAt));
  // Row lengths 6 and 2 match the packed rows appended below.
  Put16BE(overflowing, 6);
  Put16BE(overflowing, 2);
  // Control byte 4 means five literal bytes. Only 1, 2, 3 fit the row, and the rest are dropped
  // rather than carried into row 1.
  overflowing = Cat(overflowing, {4, 1, 2, 3, 4, 5});  // five literal bytes in a row of three
  // Control byte 0 is one literal byte, 9, so row 1 ends in two zeros.
  overflowing = Cat(overflowing, {0, 9});              // one byte of three
  TPSDGraphic g;
  LoadBytes(g, overflowing);
  EXPECT_EQ(testing::RowBytes(g, 0, 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(testing::RowBytes(g, 1, 3), (Bytes{9, 0, 0}));

  PSD rgb;
  rgb.width = 3, rgb.height = 2, rgb.compression = 1;
  rgb.planes = {Bytes(6, 0), Bytes(6, 0), Bytes(6, 0)};
  file = rgb.Build();
  // This cuts the six table entries and the six packed rows; planes are stored red, green, blue,
  // two rows each.
  Bytes rows(file.begin(), file.end() - 6 * 4 - 12);
  for (int i = 0; i < 6; ++i) Put16BE(rows, i == 0 ? 6 : 2);
  rows = Cat(rows, {4, 10, 11, 12, 13, 14});  // red, row 0: two bytes too many
  // These single bytes fill red row 1, green rows 0 and 1, and blue rows 0 and 1. The first pixel
  // of row 0 therefore reads blue 50, green 30, red 10, and only red continues with 11 and 12.
  for (uint8_t v : {20, 30, 40, 50, 60}) rows = Cat(rows, {0, v});
  LoadBytes(g, rows);
  EXPECT_EQ(testing::RowBytes(g, 0, 9), (Bytes{50, 30, 10, 0, 0, 11, 0, 0, 12}));
  EXPECT_EQ(testing::RowBytes(g, 1, 9), (Bytes{60, 40, 20, 0, 0, 0, 0, 0, 0}));
}

TEST(Photoshop, PackedPlanesLargerThanTheReadBandsMatchTheirRawRows) {
  // Packed rows are read a band of rows per plane at a time; pictures whose
  // planes each need several bands read as the same rows stored raw.
  struct Case {
    const char* name;
    uint16_t mode;
    unsigned planes;
    uint32_t width, height;
  };
  for (const Case& c : {Case{"colour", 3, 3, 400, 1000}, Case{"grey", 1, 1, 1100, 1000}}) {
    SCOPED_TRACE(c.name);
    PSD p;
    p.mode = c.mode, p.width = c.width, p.height = c.height;
    uint32_t seed = 99;
    for (unsigned k = 0; k < c.planes; ++k) {
      Bytes plane(size_t{c.width} * c.height);
      for (uint8_t& v : plane) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
      p.planes.push_back(std::move(plane));
    }
    TPSDGraphic raw, packed;
    LoadBytes(raw, p.Build());
    p.compression = 1;
    LoadBytes(packed, p.Build());
    // Grey rows hold one byte a pixel and colour rows three, so only those bytes are compared.
    const size_t bytes = size_t{c.width} * (c.planes == 1 ? 1 : 3);
    for (uint32_t y = 0; y < c.height; ++y)
      ASSERT_EQ(testing::RowBytes(packed, static_cast<int>(y), bytes), testing::RowBytes(raw, static_cast<int>(y), bytes)) << "row " << y;
  }
}

// Unknown colour modes, too few channels for the mode, depths the mode cannot take and 1-bit
// transparency are invalid. Depths outside 1, 2, 4, 8 and 16, and zero channels, are colour
// conversion errors. Data shorter than declared is a read error, and a zero height loads an empty
// picture.
TEST(Photoshop, FilesThatCannotBeShownAreRefused) {
  auto with = [](auto change) {
    PSD p;
    p.planes = {{1, 2}, {3, 4}, {5, 6}};
    change(p);
    return p.Build();
  };
  Bytes cut = with([](PSD&) {});
  cut.pop_back();
  // The header's width, changed after the rows were packed.
  auto widen = [](Bytes file, uint32_t width) {
    // Width is the big-endian 32-bit field at offset 18, after the signature, version, reserved
    // bytes, channel count and height.
    for (int k = 0; k < 4; ++k) file[18 + k] = static_cast<uint8_t>(width >> (24 - 8 * k));
    return file;
  };
  const Bytes packed = with([](PSD& p) { p.compression = 1; });
  struct Case {
    std::string name;
    Bytes file;
    std::string result;
  };
  const Case cases[] = {
      {"colour mode 5", with([](PSD& p) { p.mode = 5; }), kInvalid},
      {"colour mode 6", with([](PSD& p) { p.mode = 6; }), kInvalid},
      {"colour mode 10", with([](PSD& p) { p.mode = 10; }), kInvalid},
      {"RGB of two channels", with([](PSD& p) { p.planes.resize(2); }), kInvalid},
      {"CMYK of three channels", with([](PSD& p) { p.mode = 4; }), kInvalid},
      {"grey of four bits", with([](PSD& p) { p.mode = 1, p.depth = 4; }), kInvalid},
      {"RGB of one bit", with([](PSD& p) { p.depth = 1; }), kInvalid},
      // Rows of one bit hold eight pixels a byte: no transparency is read from them.
      {"grey of one bit with a transparency channel",
       with([](PSD& p) { p.mode = 1, p.depth = 1, p.planes = {{0x80}, {0xFF}}, p.layers = LayerSection(-1); }),
       kInvalid},
      {"depth 264, 8 in its low byte", with([](PSD& p) { p.depth = 0x108; }),
       "EColorConversionError: Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
      {"32 bits a channel",
       with([](PSD& p) { p.depth = 32; }),
       "EColorConversionError: Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
      {"no channels", with([](PSD& p) { p.planes.clear(); }),
       "EColorConversionError: Sample count per pixel does not correspond to the given color scheme."},
      {"one byte short", cut, kShort},
      {"row table cut short", Bytes(packed.begin(), packed.end() - 10), kShort},
      {"declared far beyond the data", with([](PSD& p) { p.width = 10000, p.height = 10000; }), kShort},
      {"packed, declared far beyond the data", widen(packed, 100000), kShort},
      {"beyond the pixel limit", with([](PSD& p) { p.width = 65536, p.height = 65536; }),
       testing::PixelLimitError("PSD", 65536, 65536)},
      {"zero height", with([](PSD& p) { p.height = 0; }), "empty"},
      {"zero height, packed", with([](PSD& p) { p.height = 0, p.compression = 1; }), "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadResult<TPSDGraphic>(c.file), c.result) << c.name;
}

TEST(Photoshop, SamplesMatchTheirReferenceDecodes) {
  struct Case {
    std::string file;
    TPixelFormat format;
    int tolerance;  // the largest difference in any channel
    bool alpha = false;
  };
  const Case cases[] = {
      {"psd/photoshop25_rgb8_raw.psd", TPixelFormat::pf24bit, 0},
      {"psd/rgb8_rle.psd", TPixelFormat::pf24bit, 0},
      {"psd/rgba8_rle_layers.psd", TPixelFormat::pf32bit, 0, true},
      // Its fourth channel is a spot channel, not transparency: opaque.
      {"psd/rgb_plus_extra_channel.psd", TPixelFormat::pf24bit, 0, true},
      {"psd/gimp_packbits_overflow.psd", TPixelFormat::pf24bit, 0},
      {"psd/gray8_rle_layers.psd", TPixelFormat::pf8bit, 0},
      // The reference rounds 16-bit values; we keep the high byte.
      {"psd/gray16_4x4.psd", TPixelFormat::pf8bit, 1},
      {"psd/bitmap1_rle.psd", TPixelFormat::pf1bit, 0},
      {"psd/indexed8_transparent.psd", TPixelFormat::pf8bit, 0},
      {"psd/cmyk16_rle_10x12.psd", TPixelFormat::pf24bit, 0},
      {"psd/multichannel16_4x4.psd", TPixelFormat::pf24bit, 0},
      {"psd/duotone8_4x4.psd", TPixelFormat::pf8bit, 0},
  };
  for (const Case& c : cases) {
    // c.alpha goes to the comparison; for the spot-channel sample it is set although that picture
    // loads without alpha.
    const testing::ImageDifference d = testing::CompareWithReference<TPSDGraphic>(c.file, c.alpha);
    EXPECT_LE(d.maxChannelDifference, c.tolerance) << c.file;
    TPSDGraphic g;
    TFileStream stream(testing::SamplePath(c.file), fmOpenRead);
    g.LoadFromStream(stream);
    EXPECT_EQ(g.PixelFormat(), c.format) << c.file;
    // Alpha is reported exactly when the picture loads as 32-bit pixels.
    EXPECT_EQ(g.HasAlpha(), c.format == TPixelFormat::pf32bit) << c.file;
  }

  // Lab goes through the colour manager's conversion into sRGB. The
  // reference takes 8-bit a* and b* through a 16-bit scale of its own: up to
  // 6 apart in saturated colours, under 1 on average.
  const testing::ImageDifference lab = testing::CompareWithReference<TPSDGraphic>("psd/lab8_4x4.psd", false);
  // The Lab sample is allowed a difference of up to 6 in one channel but under 1 on average.
  EXPECT_LE(lab.maxChannelDifference, 6);
  EXPECT_LT(lab.meanDifference, 1.0);

  // Floating-point channels have no conversion.
  TPSDGraphic floating;
  TFileStream floatStream(testing::SamplePath("psd/rgb32float_4x4.psd"), fmOpenRead);
  // 32-bit floating-point channels end in a colour conversion error, not a partial picture.
  EXPECT_THROW(floating.LoadFromStream(floatStream), EColorConversionError);
}

}  // namespace
}  // namespace zembo
