/*
 * Checks that TPCXGraphic recognises, claims and loads PCX data. It covers the content test and
 * the registry claims, how samples of 1, 2, 4 and 8 bits in one or more planes become bitmap pixel
 * formats, and where palettes come from. It compares run-length rows with a whole-block
 * TPCXRLEDecoder decode and lists the errors for layouts the data cannot hold. Most tests change a
 * default testing::PCXLayout, build its header with PCXHeader, append pixel bytes and load the
 * result with LoadBytes or LoadError. The last two tests read sample files instead.
 */
#include "formats/pcx.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "compression/rle.h"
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
using testing::Put16;

using Layout = testing::PCXLayout;
using testing::PCXHeader;

// A stream is claimed for manufacturer 10 or 12 with an accepted version and encoding. The cases
// show version 4, encoding 2 and manufacturers 11 and 205 refused, while version 0 with encoding 0
// passes.
TEST(PCX, ContentTestLooksAtManufacturerVersionAndEncoding) {
  struct Case {
    uint8_t manufacturer, version, encoding;
    bool recognized;
  };
  const Case cases[] = {{10, 5, 1, true},  {10, 0, 0, true},  {12, 3, 1, true}, {10, 4, 1, false},
                        {10, 5, 2, false}, {205, 5, 1, false}, {11, 5, 1, false}};
  for (const Case& c : cases) {
    Layout l;
    l.manufacturer = c.manufacturer, l.version = c.version, l.encoding = c.encoding;
    // Two filler bytes in front show that the test reads from the current position, not the
    // stream's start. The trailing byte leaves data after the header.
    TMemoryStream stream(Cat(Bytes{9, 9}, Cat(PCXHeader(l), {0})));
    stream.SetPosition(2);
    EXPECT_EQ(TPCXGraphic::RecognizesStream(stream), c.recognized)
        << int(c.manufacturer) << "," << int(c.version) << "," << int(c.encoding);
    // Recognition must leave the stream where it found it, whatever the answer, so the same stream
    // can then go to a loader.
    EXPECT_EQ(stream.Position(), 2);
  }
  TMemoryStream headerOnly(PCXHeader(Layout{}));  // more than 128 bytes must remain
  EXPECT_FALSE(TPCXGraphic::RecognizesStream(headerOnly));
}

using PCXRegistry = testing::UnitsTest;

// Content and extension claims differ here. Manufacturer 12 passes the content test but loads as
// an empty picture. Manufacturer 205 fails it, yet the scr extension maps to this class and the
// data loads as one pixel.
TEST_F(PCXRegistry, ManufacturerTwelveIsClaimedButEmptyAndScreenCapturesLoadByExtension) {
  Layout twelve;
  twelve.manufacturer = 12;
  const Bytes twelveFile = Cat(PCXHeader(twelve), {7});
  TMemoryStream stream(twelveFile);
  EXPECT_EQ(FormatRegistry().ClassFromStream(stream), &TPCXGraphic::Class);
  TPCXGraphic g;
  LoadBytes(g, twelveFile);
  EXPECT_TRUE(g.Empty());

  Layout capture;
  capture.manufacturer = 205;
  const Bytes captureFile = Cat(PCXHeader(capture), {7});
  TMemoryStream captureStream(captureFile);
  EXPECT_EQ(FormatRegistry().ClassFromStream(captureStream), nullptr);
  EXPECT_EQ(TPicture::FindExtension("scr"), &TPCXGraphic::Class);
  LoadBytes(g, captureFile);
  EXPECT_EQ(g.Width(), 1);
  EXPECT_EQ(RowBytes(g, 0, 1), Bytes{7});
}

// Plane k supplies bit k of each 4-bit pixel, and the first pixel goes in the high nibble. In the
// second case the four pixels take 1, 2, 4 and 8, giving bytes 0x12 and 0x48. With three pixels of
// 1 + 8 = 9, the third pixel sits alone in the high nibble of a second byte.
TEST(PCX, FourBitPlanesCombineIntoNibbles) {
  struct Case {
    std::string name;
    uint16_t width;
    Bytes planes;  // one row: planes 0 to 3
    Bytes row;
  };
  const Case cases[] = {
      {"plane 0 only", 8, {0xFF, 0x00, 0x00, 0x00}, {0x11, 0x11, 0x11, 0x11}},
      {"each plane its bit", 8, {0x80, 0x40, 0x20, 0x10}, {0x12, 0x48, 0x00, 0x00}},
      {"all planes, first pixel", 8, {0x80, 0x80, 0x80, 0x80}, {0xF0, 0x00, 0x00, 0x00}},
      {"three pixels write two bytes", 3, {0xE0, 0x00, 0x00, 0xE0}, {0x99, 0x90, 0x00}},
  };
  for (const Case& c : cases) {
    Layout l;
    // bytesPerLine 1 holds the eight 1-bit pixels that each plane has in a row.
    l.bits = 1, l.planes = 4, l.width = c.width, l.bytesPerLine = 1;
    TPCXGraphic g;
    LoadBytes(g, Cat(PCXHeader(l), c.planes));
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf4bit) << c.name;
    EXPECT_EQ(RowBytes(g, 0, c.row.size()), c.row) << c.name;
  }
}

// Each plane fills bytesPerLine bytes of the row, so the 99 after its three samples is skipped as
// padding. The bitmap stores blue, green, red, hence 21, 11, 1 for the first pixel.
TEST(PCX, ColourPlanesAreBytesPerLineApart) {
  Layout l;
  l.planes = 3, l.width = 3, l.bytesPerLine = 4, l.height = 2;
  const Bytes data = {1, 2, 3, 99, 11, 12, 13, 99, 21, 22, 23, 99,   // row 0: red, green, blue planes
                      4, 5, 6, 99, 14, 15, 16, 99, 24, 25, 26, 99};  // row 1
  TPCXGraphic g;
  LoadBytes(g, Cat(PCXHeader(l), data));
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(RowBytes(g, 0, 9), (Bytes{21, 11, 1, 22, 12, 2, 23, 13, 3}));
  EXPECT_EQ(RowBytes(g, 1, 9), (Bytes{24, 14, 4, 25, 15, 5, 26, 16, 6}));

  // Four planes of 8 bits: the fourth is alpha.
  l.planes = 4, l.height = 1;
  // The fourth plane's 255, 128 and 0 become the fourth byte of each 32-bit pixel, after blue,
  // green and red.
  LoadBytes(g, Cat(PCXHeader(l), {1, 2, 3, 0, 11, 12, 13, 0, 21, 22, 23, 0, 255, 128, 0, 0}));
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_TRUE(g.HasAlpha());
  EXPECT_EQ(RowBytes(g, 0, 12), (Bytes{21, 11, 1, 255, 22, 12, 2, 128, 23, 13, 3, 0}));
}

// The trailer is a 769-byte block: marker 12, then 256 entries of red i, green 255 - i and blue 7.
// Entry 5 therefore reads 5, 250, 7.
TEST(PCX, PalettesByDepthVersionAndPaletteInformation) {
  Bytes trailer = {12};
  for (int i = 0; i < 256; ++i) trailer.insert(trailer.end(), {uint8_t(i), uint8_t(255 - i), 7});
  Layout eight;
  eight.width = 2;
  // An 8-bit picture whose palette block ends the file.
  TPCXGraphic g;
  LoadBytes(g, Cat(Cat(PCXHeader(eight), {0xC2, 5}), trailer));  // two pixels of 5, run-length or not
  ASSERT_EQ(g.Palette().size(), 256u);
  EXPECT_EQ(g.Palette()[5], (TPaletteEntry{5, 250, 7, 0}));
  EXPECT_EQ(RowBytes(g, 0, 2), (Bytes{0xC2, 5}));  // uncompressed: the bytes themselves
  // With encoding 1 the same two bytes form one packet: 0xC2 is a run of 2 of the byte 5 that
  // follows.
  eight.encoding = 1;
  LoadBytes(g, Cat(Cat(PCXHeader(eight), {0xC2, 5}), trailer));
  EXPECT_EQ(RowBytes(g, 0, 2), (Bytes{5, 5}));

  // No marker byte: grey for palette information 2, else the bitmap's default.
  Bytes noMarker = trailer;
  // With marker 13 instead of 12 the block is not taken as a palette, and the two leading bytes
  // still decode as the row.
  noMarker[0] = 13;
  eight.paletteInfo = 2;
  LoadBytes(g, Cat(Cat(PCXHeader(eight), {0xC2, 5}), noMarker));
  EXPECT_EQ(RowBytes(g, 0, 2), (Bytes{5, 5}));
  EXPECT_EQ(g.Palette()[200], (TPaletteEntry{200, 200, 200, 0}));
  // A palette block needs 769 bytes: shorter data is all pixels.
  LoadBytes(g, Cat(PCXHeader(eight), {0xC2, 12}));
  EXPECT_EQ(RowBytes(g, 0, 2), (Bytes{12, 12}));
  EXPECT_EQ(g.Palette()[12], (TPaletteEntry{12, 12, 12, 0}));

  // Version 3: the standard 16 colours, whatever the header holds.
  Layout v3;
  v3.version = 3, v3.bits = 4, v3.width = 2;
  // Header palette bytes of 77 show which source each version takes its colours from.
  v3.palette.fill(77);
  // 0x9C holds the two 4-bit pixels 9 and 12, the indexes checked below.
  LoadBytes(g, Cat(PCXHeader(v3), {0x9C}));
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf4bit);
  ASSERT_EQ(g.Palette().size(), 16u);
  EXPECT_EQ(g.Palette()[9], (TPaletteEntry{255, 0, 0, 0}));
  EXPECT_EQ(g.Palette()[12], (TPaletteEntry{0, 0, 255, 0}));
  EXPECT_EQ(g.Palette()[8], (TPaletteEntry{192, 192, 192, 0}));
  // Version 5: the header's palette.
  v3.version = 5;
  LoadBytes(g, Cat(PCXHeader(v3), {0x9C}));
  EXPECT_EQ(g.Palette()[9], (TPaletteEntry{77, 77, 77, 0}));

  // One bit: black, then white.
  Layout mono;
  mono.bits = 1, mono.width = 8, mono.version = 3;
  LoadBytes(g, Cat(PCXHeader(mono), {0x0F}));
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf1bit);
  EXPECT_EQ(g.Palette(), (TPaletteEntries{{0, 0, 0, 0}, {255, 255, 255, 0}}));
  EXPECT_EQ(RowBytes(g, 0, 1), Bytes{0x0F});
}

// Each 2-bit value v becomes the 4-bit value 5v, and palette entry 5v takes header colour v. So
// 0x1B (0, 1, 2, 3) gives bytes 0x05 and 0xAF, entry 5 has red 20 and entry 15 has red 40.
TEST(PCX, TwoBitPixelsBecomeFourBitOnes) {
  Layout l;
  l.bits = 2, l.width = 4;
  for (int i = 0; i < 4; ++i) l.palette[3 * i] = uint8_t(10 * (i + 1));  // red 10, 20, 30, 40
  TPCXGraphic g;
  LoadBytes(g, Cat(PCXHeader(l), {0x1B}));  // 0, 1, 2, 3
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf4bit);
  EXPECT_EQ(RowBytes(g, 0, 2), (Bytes{0x05, 0xAF}));
  EXPECT_EQ(g.Palette()[5].peRed, 20);
  EXPECT_EQ(g.Palette()[15].peRed, 40);
}

// 0xC6 is a run of six 9s on rows four wide. Four fill row 0 and two start row 1; every byte after
// the data ends stays 0.
TEST(PCX, RunLengthDataThatEndsEarlyLeavesTheRestBlack) {
  Layout l;
  l.encoding = 1, l.width = 4, l.height = 3;
  TPCXGraphic g;
  // A run that crosses into the second row, then the data ends.
  LoadBytes(g, Cat(PCXHeader(l), {0xC6, 9}));
  EXPECT_EQ(RowBytes(g, 0, 4), (Bytes{9, 9, 9, 9}));
  EXPECT_EQ(RowBytes(g, 1, 4), (Bytes{9, 9, 0, 0}));
  EXPECT_EQ(RowBytes(g, 2, 4), (Bytes{0, 0, 0, 0}));
}

// Loading must give the same rows as one DecodeBlock call over all the data. A linear congruential
// generator with a fixed seed makes the data the same on every run. Width 997 gives an odd row,
// padded to 998 bytes per line.
TEST(PCX, RowsDecodedOneAtATimeMatchTheWholeBlock) {
  // Runs cross rows and the reader's 64 KiB reads; random data has runs of
  // every length, 0xC0 packets that write nothing, and a run at its very end.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u, static_cast<uint8_t>(seed >> 24); };
  for (uint16_t width : {1000, 997}) {
    Layout l;
    l.encoding = 1, l.width = width, l.height = 300, l.bytesPerLine = uint16_t(width + (width & 1));
    Bytes data(150000);
    for (uint8_t& b : data) b = next();
    if (width == 1000) {
      // Literals up to a run whose control byte ends the first read.
      for (size_t i = 0; i < 65535; ++i) data[i] = next() % 0xC0;
      data[65535] = 0xC5;
    }
    // Any value but 12 here keeps the last 769 bytes from being taken as a palette, so both
    // decoders see the same data.
    data[data.size() - 769] = 13;  // no palette block
    // The data ends on a control byte that has no value byte after it.
    data.back() = 0xC5;
    const size_t total = size_t{l.bytesPerLine} * l.height;
    // expected starts at zero, so bytes the data never reaches compare as 0 on both sides.
    Bytes expected(total, 0);
    const uint8_t* source = data.data();
    uint8_t* dest = expected.data();
    TPCXRLEDecoder().DecodeBlock(source, dest, static_cast<int32_t>(data.size()), static_cast<int32_t>(total));
    TPCXGraphic g;
    LoadBytes(g, Cat(PCXHeader(l), data));
    // Only the first width bytes of each row are compared, because the padding up to bytesPerLine
    // is not in the bitmap.
    for (int y = 0; y < l.height; ++y)
      ASSERT_EQ(RowBytes(g, y, width), Bytes(expected.begin() + y * l.bytesPerLine,
                                        expected.begin() + y * l.bytesPerLine + width))
          << "width " << width << ", row " << y;
  }
}

// Plane and depth mixes with no bitmap format fail as an invalid colour format. A bytesPerLine
// below the row is an invalid layout, and too little data for the declared rows is a read error.
// Sizes over the pixel limit report the limit error even with a few data bytes.
TEST(PCX, LayoutsAndSizesTheDataCannotHoldAreRefused) {
  const std::string invalidColour = "EInvalidGraphic: Invalid color format in PCX file.";
  const std::string invalidLayout = "EInvalidGraphic: Cannot load image. Invalid or unexpected PCX image format.";
  const std::string shortData = "EReadError: Stream read error";
  // with applies a change to a default layout and appends the given data after its header.
  auto with = [](auto change, Bytes data) {
    Layout l;
    change(l);
    return Cat(PCXHeader(l), data);
  };
  struct Case {
    std::string name;
    Bytes file;
    std::string result;
  };
  const Case cases[] = {
      {"two planes of one bit", with([](Layout& l) { l.bits = 1, l.planes = 2; }, Bytes(8, 0)), invalidColour},
      {"16-bit samples", with([](Layout& l) { l.bits = 16; }, Bytes(8, 0)), invalidColour},
      {"three planes of four bits", with([](Layout& l) { l.bits = 4, l.planes = 3; }, Bytes(8, 0)), invalidColour},
      {"bytes per line below the row",
       with([](Layout& l) { l.width = 88, l.bytesPerLine = 12; }, Bytes(2000, 0)), invalidLayout},
      {"bytes per line far beyond the row, and the data",
       with([](Layout& l) { l.width = 2, l.height = 100, l.bytesPerLine = 60000, l.encoding = 1; },
            Bytes(4000, 0xFF)),
       shortData},
      {"uncompressed rows one byte short", with([](Layout& l) { l.width = 4, l.height = 2; }, Bytes(7, 1)),
       shortData},
      {"run-length data too short for any encoding",
       with([](Layout& l) { l.width = 64, l.height = 2, l.encoding = 1; }, {0xFF, 1, 0xFF, 1}), shortData},
      {"declared huge, a few bytes given",
       with([](Layout& l) { l.width = 60000, l.height = 60000, l.encoding = 1; }, Bytes(100, 0xFF)),
       testing::PixelLimitError("PCX", 60000, 60000)},
      {"beyond the pixel limit", with([](Layout& l) { l.width = 65535, l.height = 65535; }, {1}),
       testing::PixelLimitError("PCX", 65535, 65535)},
      {"maximum one below minimum: no pixels", with([](Layout& l) { l.xMin = 5, l.width = 0; }, {1}), "loaded"},
      {"header cut short", Bytes(60, 10), "EReadError: Stream read error"},
      {"samples of no known depth", with([](Layout& l) { l.bits = 0; }, {1}),
       "EColorConversionError: Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadError<TPCXGraphic>(c.file), c.result) << c.name;
  }
  // Just enough run-length data: 2 bytes for 63 pixels.
  Layout l;
  l.width = 63, l.encoding = 1;
  EXPECT_EQ(LoadError<TPCXGraphic>(Cat(PCXHeader(l), {0xFF, 4})), "loaded");
}

// Every listed file must match its reference image with a channel difference of 0.
TEST(PCX, RealWorldFilesMatchTheirReferences) {
  // 1-bit references show bit 1 as white, as the bitmap's black-first palette does.
  const char* files[] = {"CGA_BW.PCX",          "DARKSTAR.PCX",         "input_24bit.pcx",
                         "no_palette_mono_v3.pcx", "odd_stride_8bit.pcx", "p_4planes_1bit.pcx",
                         "pil184_1bit_offset.pcx", "rose_ega_4planes.pcx"};
  for (const char* file : files) {
    auto d = testing::CompareWithReference<TPCXGraphic>(std::string("pcx/") + file, false);
    EXPECT_EQ(d.maxChannelDifference, 0) << file;
  }
}

TEST(PCX, RealWorldFilesWithoutReference) {
  // Three 1-bit planes have no bitmap format; bytes per line below the width is no layout.
  struct Case {
    const char* file;
    std::string result;
  };
  const Case cases[] = {
      {"animals_v3_3planes.pcx", "EInvalidGraphic: Invalid color format in PCX file."},
      {"01r_00_overrun.pcx", "EInvalidGraphic: Cannot load image. Invalid or unexpected PCX image format."},
      {"CGA_FSD.PCX", "loaded"},
      {"CGA_RGBI.PCX", "loaded"},
      {"CGA_TST1.PCX", "loaded"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadError<TPCXGraphic>(ReadFileBytes(testing::SamplePath(std::string("pcx/") + c.file))), c.result) << c.file;
  }
  // CGA pictures: 2-bit pixels shown through the header's first four colours.
  TPCXGraphic g;
  // CGA_RGBI is 320 by 200 and loads as 4-bit pixels, as 2-bit data does in
  // TwoBitPixelsBecomeFourBitOnes.
  LoadBytes(g, ReadFileBytes(testing::SamplePath("pcx/CGA_RGBI.PCX")));
  EXPECT_EQ(g.Width(), 320);
  EXPECT_EQ(g.Height(), 200);
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf4bit);
}

}  // namespace
}  // namespace zembo
