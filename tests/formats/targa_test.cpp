/*
 * Checks the TGA reader and writer. On the reading side it covers row and pixel order from the
 * descriptor's 0x20 and 0x10 bits, bitmap formats chosen by depth and image type, colour maps
 * including a nonzero first index, header recognition, and packets that cross rows or end early.
 * It also covers refusing sizes the data cannot fill, progress, the writer's exact bytes and round
 * trips. Files are TargaHeader bytes from a TargaLayout whose omitted fields take the helper's
 * defaults, followed by ID, map and pixel bytes. Results are compared with expected bytes,
 * reference PNGs, or the output of an external converter.
 */
#include "formats/targa.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "color/color_manager.h"
#include "graphic/format_registry.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/format_files.h"
#include "support/load.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/scratch_directory.h"
#include "support/units_fixture.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::LoadError;
using testing::LoadBytes;
using testing::RowBytes;
using testing::Cat;
using testing::Put16;

using testing::TargaHeader;
using testing::TargaLayout;

// Returns every byte SaveToStream wrote, so saving an empty graphic gives an empty vector.
Bytes Save(const TTargaGraphic& g) {
  TMemoryStream out;
  g.SaveToStream(out);
  return out.Bytes();
}

TEST(Targa, DescriptorDecidesRowOrderAndPixelOrder) {
  // Two file rows of two 24-bit pixels: A B, then C D.
  const Bytes pixels{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  // The same rows packed, a literal packet a row.
  const Bytes packed{0x01, 1, 1, 1, 2, 2, 2, 0x01, 3, 3, 3, 4, 4, 4};
  struct Case {
    uint8_t descriptor;
    Bytes top, bottom;
  };
  // Bit 0x20 of the descriptor puts the first file row at the top, and bit 0x10 reverses the
  // pixels within each row.
  const Case cases[] = {
      {0x00, {3, 3, 3, 4, 4, 4}, {1, 1, 1, 2, 2, 2}},  // bottom-up: the first row lands at the bottom
      {0x20, {1, 1, 1, 2, 2, 2}, {3, 3, 3, 4, 4, 4}},  // top-down
      {0x30, {2, 2, 2, 1, 1, 1}, {4, 4, 4, 3, 3, 3}},  // top-down, right to left
      {0x10, {4, 4, 4, 3, 3, 3}, {2, 2, 2, 1, 1, 1}},  // bottom-up, right to left
  };
  for (const Case& c : cases)
    for (uint8_t type : {2, 10}) {
      TTargaGraphic g;
      LoadBytes(g, Cat(TargaHeader({.type = type, .descriptor = c.descriptor}), type == 2 ? pixels : packed));
      ASSERT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
      EXPECT_EQ(RowBytes(g, 0, 6), c.top) << int(c.descriptor) << " type " << int(type);
      EXPECT_EQ(RowBytes(g, 1, 6), c.bottom) << int(c.descriptor) << " type " << int(type);
    }
}

TEST(Targa, PixelDepthsGiveTheirBitmapFormats) {
  struct Case {
    std::string name;
    Bytes file;
    TPixelFormat format;
    Bytes row;
    bool alpha;
  };
  // 15- and 16-bit colour is copied unchanged as two little-endian bytes into a 15-bit bitmap.
  // 16-bit grey is a grey byte followed by an alpha byte, widened to 32-bit. In the packed case,
  // 0x81 repeats the pair 60, 128 twice.
  const Case cases[] = {
      {"8-bit grey", Cat(TargaHeader({.type = 3, .depth = 8, .width = 2, .height = 1}), {9, 200}), TPixelFormat::pf8bit,
       {9, 200}, false},
      {"15-bit reads two bytes a pixel", Cat(TargaHeader({.depth = 15, .width = 2, .height = 1}), {0x1F, 0x80, 0xE0, 0x03}),
       TPixelFormat::pf15bit, {0x1F, 0x80, 0xE0, 0x03}, false},
      {"16-bit colour is 15-bit too", Cat(TargaHeader({.depth = 16, .width = 1, .height = 1}), {0x00, 0x7C}),
       TPixelFormat::pf15bit, {0x00, 0x7C}, false},
      {"32-bit with alpha", Cat(TargaHeader({.depth = 32, .width = 2, .height = 1}), {1, 2, 3, 0, 4, 5, 6, 128}),
       TPixelFormat::pf32bit, {1, 2, 3, 0, 4, 5, 6, 128}, true},
      // Writers that leave the attribute byte unused store zero everywhere.
      {"32-bit, alpha zero throughout", Cat(TargaHeader({.depth = 32, .width = 2, .height = 1}), {1, 2, 3, 0, 4, 5, 6, 0}),
       TPixelFormat::pf32bit, {1, 2, 3, 0, 4, 5, 6, 0}, false},
      {"16-bit grey is grey and alpha", Cat(TargaHeader({.type = 3, .depth = 16, .width = 2, .height = 1}), {50, 255, 7, 0}),
       TPixelFormat::pf32bit, {50, 50, 50, 255, 7, 7, 7, 0}, true},
      {"packed grey and alpha", Cat(TargaHeader({.type = 11, .depth = 16, .width = 2, .height = 1}), {0x81, 60, 128}),
       TPixelFormat::pf32bit, {60, 60, 60, 128, 60, 60, 60, 128}, true},
  };
  for (const Case& c : cases) {
    TTargaGraphic g;
    LoadBytes(g, c.file);
    EXPECT_EQ(g.PixelFormat(), c.format) << c.name;
    EXPECT_EQ(RowBytes(g, 0, c.row.size()), c.row) << c.name;
    // Alpha is reported only when some pixel's alpha byte is nonzero.
    EXPECT_EQ(g.HasAlpha(), c.alpha) << c.name;
  }
  TTargaGraphic g;
  // Grey pictures report the grey scheme and carry a ramp palette.
  LoadBytes(g, Cat(TargaHeader({.type = 3, .depth = 8, .width = 1, .height = 1}), {9}));
  EXPECT_EQ(g.ImageProperties().Scheme, TSampleScheme::ssGrey);
  EXPECT_EQ(g.Palette()[200], (TPaletteEntry{200, 200, 200, 0}));
  // 0x80 is a repeat packet of one pixel. The properties report 15 bits and run-length
  // compression.
  LoadBytes(g, Cat(TargaHeader({.type = 10, .depth = 16, .width = 1, .height = 1}), {0x80, 0, 0}));
  EXPECT_EQ(g.ImageProperties().PixelBits, 15);
  EXPECT_EQ(g.ImageProperties().CompressionKind, TCompressionKind::ckRunLength);
}

TEST(Targa, ColourMapsAndIdFieldsAreReadOrSkippedWhole) {
  // One 8-bit pixel of index 1 after whatever precedes it.
  auto file = [](const TargaLayout& f, const Bytes& idAndMap) { return Cat(Cat(TargaHeader(f), idAndMap), {1}); };
  Bytes map15;
  // 0x7FFF is white in 5-5-5, and 0x001F is blue in the lowest five bits. Widening shifts left by
  // three, so 31 becomes 248.
  Put16(map15, 0x7FFF);
  Put16(map15, 0x001F);
  Bytes longMap(300 * 3, 0);  // 300 entries of 24 bits; entry 1 is red
  longMap[3 + 2] = 255;
  struct Case {
    std::string name;
    Bytes file;
    TPaletteEntry entry0, entry1;
  };
  // File entries are blue, green, red, so the bytes 10, 20, 30 read as red 30. The fourth byte of
  // a 32-bit entry (99) is dropped. Entries past 256 are read over, so the pixel after the map is
  // still found.
  const Case cases[] = {
      {"15-bit entries", file({.type = 1, .depth = 8, .width = 1, .height = 1, .mapType = 1, .mapLength = 2, .entrySize = 15}, map15),
       {248, 248, 248, 0}, {0, 0, 248, 0}},
      {"24-bit entries after an ID of 5 bytes",
       file({.type = 1, .depth = 8, .width = 1, .height = 1, .mapType = 1, .mapLength = 2, .entrySize = 24, .idLength = 5},
            {'h', 'e', 'l', 'l', 'o', 10, 20, 30, 40, 50, 60}),
       {30, 20, 10, 0}, {60, 50, 40, 0}},
      {"32-bit entries", file({.type = 1, .depth = 8, .width = 1, .height = 1, .mapType = 1, .mapLength = 2, .entrySize = 32},
                              {10, 20, 30, 99, 40, 50, 60, 99}),
       {30, 20, 10, 0}, {60, 50, 40, 0}},
      {"300 entries: the first 256 kept, the rest skipped",
       file({.type = 1, .depth = 8, .width = 1, .height = 1, .mapType = 1, .mapLength = 300, .entrySize = 24}, longMap),
       {0, 0, 0, 0}, {255, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TTargaGraphic g;
    LoadBytes(g, c.file);
    ASSERT_GE(g.Palette().size(), 2u) << c.name;
    EXPECT_EQ(g.Palette()[0], c.entry0) << c.name;
    EXPECT_EQ(g.Palette()[1], c.entry1) << c.name;
    EXPECT_EQ(RowBytes(g, 0, 1), Bytes{1}) << c.name;  // the pixel is found after the map
    // However long the map is, the palette never exceeds 256 entries.
    EXPECT_LE(g.Palette().size(), 256u);
  }

  // Maps the reader has no use for are skipped by their size in bytes.
  struct Skip {
    std::string name;
    TargaLayout fields;
    size_t mapBytes;
  };
  // Each map is skipped by mapLength × entrySize / 8 bytes: 3 × 8 / 8 = 3, 2 × 24 / 8 = 6, and 2 ×
  // 16 / 8 = 4. A wrong count would read a 0xEE filler byte as the pixel instead of 7.
  const Skip skips[] = {
      {"entries of 8 bits", {.type = 1, .depth = 8, .width = 1, .height = 1, .mapType = 1, .mapLength = 3, .entrySize = 8}, 3},
      {"grey picture with a map", {.type = 3, .depth = 8, .width = 1, .height = 1, .mapType = 1, .mapLength = 2, .entrySize = 24}, 6},
      {"true colour with a map", {.type = 2, .depth = 8, .width = 1, .height = 1, .mapType = 1, .mapLength = 2, .entrySize = 16}, 4},
  };
  for (const Skip& s : skips) {
    TTargaGraphic g;
    LoadBytes(g, Cat(Cat(TargaHeader(s.fields), Bytes(s.mapBytes, 0xEE)), {7}));
    EXPECT_EQ(RowBytes(g, 0, 1), Bytes{7}) << s.name;
  }
}

// Colour maps whose first entry stands for a later index, raw and packed,
// against the decodes of a peer that honours the first entry (and keeps
// bottom-up rows as an orientation of their own until told to apply it).
TEST(Targa, ColourMapOriginOffsetsTheIndicesAsPeersShowThem) {
  testing::ScratchDirectory dir("zembo-targa-origin");
  Bytes pixels;  // 5 x 4: indices 0 to 8, so below the origin, the map and past it
  // i × 7 % 9 cycles through 0 to 8: i = 1, 2, 3 give 7, 5, 3.
  for (int i = 0; i < 20; ++i) pixels.push_back(static_cast<uint8_t>(i * 7 % 9));
  Bytes packed;  // the same as literal packets of one row each, and a run
  for (int row = 0; row < 4; ++row) {
    // Header byte 4 is a literal of 4 + 1 = 5 pixels, one whole row.
    packed.push_back(4);
    packed.insert(packed.end(), pixels.begin() + row * 5, pixels.begin() + row * 5 + 5);
  }
  // Byte k of entry i is 40 × i + 60 × k + 9, cut to eight bits.
  auto map = [](int entries, int entryBytes) {
    Bytes m;
    for (int i = 0; i < entries; ++i)
      for (int k = 0; k < entryBytes; ++k) m.push_back(static_cast<uint8_t>(40 * i + 60 * k + 9));
    return m;
  };
  struct Case {
    const char* name;
    TargaLayout fields;
    Bytes mapAndPixels;
    bool peerComparable;  // every index below the map's end: the peer refuses the others
  };
  // Descriptor 0x20 makes the rows top-down.
  const TargaLayout base{.type = 1, .depth = 8, .width = 5, .height = 4, .descriptor = 0x20, .mapType = 1};
  auto with = [&](uint8_t type, uint16_t origin, uint16_t length, uint8_t entrySize) {
    TargaLayout f = base;
    f.type = type, f.mapOrigin = origin, f.mapLength = length, f.entrySize = entrySize;
    return f;
  };
  // Type 9 is packed and colour-mapped. Origin 2 with length 7 covers indices 2 to 8, and origin 3
  // with length 2 covers only 3 and 4.
  const Case cases[] = {
      {"24-bit map from index 3", with(1, 3, 6, 24), Cat(map(6, 3), pixels), true},
      {"packed, 32-bit map from index 2", with(9, 2, 7, 32), Cat(map(7, 4), packed), true},
      {"bottom-up rows, map from index 1", [&] { TargaLayout f = with(1, 1, 8, 24); f.descriptor = 0; return f; }(),
       Cat(map(8, 3), pixels), true},
      {"indices past the map", with(1, 3, 2, 24), Cat(map(2, 3), pixels), false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write("origin.tga", Cat(TargaHeader(c.fields), c.mapAndPixels));
    TTargaGraphic g;
    // Loads from a file because the peer program converts the same path.
    TFileStream stream(path, fmOpenRead);
    g.LoadFromStream(stream);
    const testing::RgbaImage ours = testing::ToRgba(g);
    // Index i shows map entry i - origin; below the origin and past the map, black.
    const int entryBytes = c.fields.entrySize / 8;
    const Bytes& m = c.mapAndPixels;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        // With bit 0x20 clear, bitmap row y comes from file row 3 − y.
        const int fileRow = c.fields.descriptor & 0x20 ? y : 3 - y;
        // Example with origin 3: index 7 shows entry 4, while index 2 gives −1 and stays black.
        const int entry = pixels[size_t(fileRow * 5 + x)] - c.fields.mapOrigin;
        TRGBA expected{0, 0, 0, 255};
        if (entry >= 0 && entry < c.fields.mapLength) {
          const uint8_t* e = m.data() + entry * entryBytes;
          // Map entries are blue, green, red. Every expected pixel is opaque.
          expected = {e[2], e[1], e[0], 255};
        }
        EXPECT_EQ(g.GetPixel(x, y), expected) << c.name << ": " << x << ", " << y;
      }
    if (!c.peerComparable) continue;
    const std::string peer = (dir.Path() / "peer.png").string();
    // -auto-orient makes the peer apply the bottom-up orientation, as our reader does.
    const testing::ProgramResult r = testing::RunProgram("/usr/bin/convert", {path, "-auto-orient", peer});
    ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    const testing::ImageDifference d = testing::Compare(ours, testing::ReadPng(peer), false);
    EXPECT_TRUE(d.sameSize) << c.name;
    EXPECT_EQ(d.maxChannelDifference, 0) << c.name;
  }
  // The origin past the palette's room: every index black.
  TTargaGraphic far;
  // Origin 300 puts every index from 0 to 8 below the first entry, so each pixel is black.
  LoadBytes(far, Cat(TargaHeader(with(1, 300, 2, 24)), Cat(map(2, 3), pixels)));
  EXPECT_EQ(far.GetPixel(1, 0), (TRGBA{0, 0, 0, 255}));
  EXPECT_LE(far.Palette().size(), 256u);
}

TEST(Targa, RecognisesTheHeaderWithoutMovingTheStream) {
  struct Case {
    std::string name;
    TargaLayout fields;
    bool recognized;
  };
  // Recognition needs a nonzero colour-map entry size even for true colour. It rejects image types
  // 4 and 12, map type 2 and pixel depth 12.
  const Case cases[] = {
      {"true colour, entry size 24", {.entrySize = 24}, true},
      {"true colour, entry size 0", {.entrySize = 0}, false},
      {"packed grey, entry size 16", {.type = 11, .depth = 8, .entrySize = 16}, true},
      {"image type 4", {.type = 4, .entrySize = 24}, false},
      {"image type 12", {.type = 12, .entrySize = 24}, false},
      {"colour-map type 2", {.mapType = 2, .entrySize = 24}, false},
      {"pixel depth 12", {.depth = 12, .entrySize = 24}, false},
  };
  for (const Case& c : cases)
    for (int64_t position : {0, 3}) {
      // The header sits at position 0, or after three zero bytes, and the position must come back
      // unchanged either way.
      TMemoryStream stream(Cat(Cat(Bytes(size_t(position), 0), TargaHeader(c.fields)), {0}));
      stream.SetPosition(position);
      EXPECT_EQ(TTargaGraphic::RecognizesStream(stream), c.recognized) << c.name;
      EXPECT_EQ(stream.Position(), position) << c.name;
    }
  // Exactly a header and nothing after it is too little.
  TMemoryStream stream(TargaHeader({.entrySize = 24}));
  EXPECT_FALSE(TTargaGraphic::RecognizesStream(stream));
  EXPECT_EQ(stream.Position(), 0);
}

TEST(Targa, ClaimsNoneOfTheOtherFormatsSamples) {
  // Asked first of all readers, the test must not take other formats' files.
  int checked = 0;
  // Walks every sample except those in the tga folder, the PNG references and the Markdown notes.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(testing::SamplePath(""))) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || entry.path().parent_path().filename() == "tga" ||
        path.ends_with(".png") || path.ends_with(".md"))
      continue;
    TFileStream stream(path, fmOpenRead);
    EXPECT_FALSE(TTargaGraphic::RecognizesStream(stream)) << path;
    ++checked;
  }
  // Makes sure a missing or nearly empty sample tree cannot pass unnoticed.
  EXPECT_GT(checked, 20);
}

TEST(Targa, PacketsCrossRowsAndShortDataLeavesRowsBlack) {
  // 2 × 2 grey, top-down: a literal of one, a repeat of three crossing into the second row.
  TTargaGraphic g;
  // 0x00 is a literal of the single pixel 10, and 0x82 repeats 20 three times. The trailing 0xFF
  // is never needed.
  const Bytes crossing = Cat(TargaHeader({.type = 11, .depth = 8, .descriptor = 0x20}), {0x00, 10, 0x82, 20, 0xFF});
  TMemoryStream stream(crossing);
  g.LoadFromStream(stream);
  EXPECT_EQ(RowBytes(g, 0, 2), (Bytes{10, 20}));
  EXPECT_EQ(RowBytes(g, 1, 2), (Bytes{20, 20}));
  EXPECT_EQ(stream.Position(), int64_t(crossing.size()) - 1);  // just after the last packet used

  // Type 9 whose data ends inside the last row: what is there is kept.
  LoadBytes(g, Cat(TargaHeader({.type = 9, .depth = 8, .width = 3, .height = 2, .descriptor = 0x20}), {0x83, 5, 0x00}));
  EXPECT_EQ(RowBytes(g, 0, 3), (Bytes{5, 5, 5}));
  EXPECT_EQ(RowBytes(g, 1, 3), (Bytes{5, 0, 0}));  // the literal's pixel never came

  // Grey and alpha that end early: black and transparent, the alpha of the rest still counts.
  LoadBytes(g, Cat(TargaHeader({.type = 11, .depth = 16, .width = 2, .height = 1}), {0x01, 9, 200}));
  EXPECT_EQ(RowBytes(g, 0, 8), (Bytes{9, 9, 9, 200, 0, 0, 0, 0}));
  EXPECT_TRUE(g.HasAlpha());
}

TEST(Targa, PackedDataLongerThanOneReadDecodesWhole) {
  // Over 300 KB of packets, read from a file in several pieces: single-pixel
  // literals and now and then a repeat of 128 that crosses rows of 1000.
  const uint32_t width = 1000, height = 400;
  Bytes file = TargaHeader({.type = 10, .depth = 24, .width = width, .height = height});
  Bytes pixels;
  // Every fortieth packet is a repeat of 128 (0xFF) and the rest are single-pixel literals (0x00).
  // Packets are added until the expected pixels fill 1000 × 400, and repeats run across row ends.
  for (uint32_t i = 0; pixels.size() < size_t{width} * height * 3; ++i) {
    const Bytes pixel{uint8_t(i), uint8_t(i >> 8), uint8_t(i * 7)};
    const size_t count = i % 40 == 39 ? 128 : 1;
    file.push_back(count == 1 ? 0x00 : 0xFF);
    file.insert(file.end(), pixel.begin(), pixel.end());
    for (size_t k = 0; k < count; ++k) pixels.insert(pixels.end(), pixel.begin(), pixel.end());
  }
  ASSERT_GT(file.size(), 300u * 1024);
  // A real file, so the reader fetches the packets in more than one read.
  const std::string path = ::testing::TempDir() + "targa_long_packets.tga";
  WriteFileBytes(path, file);
  TTargaGraphic g;
  g.LoadFromFile(path);
  std::remove(path.c_str());
  ASSERT_EQ(g.Height(), int(height));
  const size_t rowBytes = size_t{width} * 3;
  for (uint32_t r = 0; r < height; ++r)  // bottom-up
    ASSERT_EQ(RowBytes(g, int(height - 1 - r), rowBytes),
              Bytes(pixels.begin() + r * rowBytes, pixels.begin() + (r + 1) * rowBytes))
        << "file row " << r;
}

TEST(Targa, SizesTheDataCannotFillAreRefusedBeforeAllocating) {
  const std::string shortData = "EReadError: Stream read error";
  struct Case {
    std::string name;
    Bytes file;
    std::string result;
  };
  // The default raw picture needs 12 bytes and gets 11. The best packed case is one 0xFF byte and
  // one 3-byte pixel per 128 pixels, so 2000 bytes cannot cover 65535 × 4000. A 256 × 1 row fits
  // in two such packets: 2 × (1 + 3) = 8 bytes. Type 0 and zero sizes load without data.
  const Case cases[] = {
      {"header cut short", Bytes(17, 0), "EReadError: Stream read error"},
      {"raw rows a byte short", Cat(TargaHeader({}), Bytes(11, 1)), shortData},
      {"raw, declared far beyond the data", Cat(TargaHeader({.width = 65535, .height = 4000}), Bytes(100, 1)), shortData},
      {"packed, fewer bytes than the best packets need",
       Cat(TargaHeader({.type = 10, .width = 65535, .height = 4000}), Bytes(2000, 0xFF)), shortData},
      {"ID field beyond the end", Cat(TargaHeader({.idLength = 200}), Bytes(12, 1)), shortData},
      {"beyond the pixel limit", Cat(TargaHeader({.type = 10, .width = 65535, .height = 65535}), Bytes(100, 0)),
       testing::PixelLimitError("TGA", 65535, 65535)},
      {"colour map cut short", Cat(TargaHeader({.type = 1, .depth = 8, .mapType = 1, .mapLength = 256, .entrySize = 24}), Bytes(10, 0)),
       "EReadError: Stream read error"},
      {"unknown pixel depth", Cat(TargaHeader({.depth = 12}), Bytes(12, 0)),
       "EColorConversionError: Sample count per pixel does not correspond to the given color scheme."},
      {"no pixel data (type 0), any declared size", TargaHeader({.type = 0, .width = 16384, .height = 16384}), "loaded"},
      {"zero width", TargaHeader({.width = 0}), "loaded"},
      {"zero height, packed", TargaHeader({.type = 10, .height = 0}), "loaded"},
      {"a packed picture that just fits", Cat(TargaHeader({.type = 10, .width = 256, .height = 1}), Bytes(8, 0xFF)), "loaded"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadError<TTargaGraphic>(c.file), c.result) << c.name;
  }
  TTargaGraphic g;
  // A successful load, then one a byte short. The exception leaves the earlier picture, and the
  // zero-width and type 0 loads afterwards empty it.
  LoadBytes(g, Cat(TargaHeader({}), Bytes(12, 1)));
  EXPECT_THROW(LoadBytes(g, Cat(TargaHeader({}), Bytes(11, 1))), EReadError);
  EXPECT_FALSE(g.Empty());  // a failed load leaves the previous picture
  LoadBytes(g, TargaHeader({.width = 0}));
  EXPECT_TRUE(g.Empty());
  LoadBytes(g, TargaHeader({.type = 0, .width = 300, .height = 200}));
  EXPECT_TRUE(g.Empty());
}

TEST(Targa, RowProgressCountsRowsBeforeTheCurrentOne) {
  TTargaGraphic g;
  std::vector<int> percents;
  std::vector<std::string> stages;
  g.OnProgress = [&](TGraphic&, TProgressStage stage, uint8_t percent, bool, const TRect&, const std::string& text) {
    if (stage == TProgressStage::psRunning) percents.push_back(percent);
    if (stage == TProgressStage::psStarting) stages.push_back(text);
  };
  LoadBytes(g, Cat(TargaHeader({.type = 3, .depth = 8, .width = 1, .height = 3}), {1, 2, 3}));
  // Each percent counts the rows finished before the current one, out of three, rounded: 1/3 gives
  // 33 and 2/3 gives 67.
  EXPECT_EQ(percents, (std::vector<int>{0, 33, 67}));
  EXPECT_EQ(stages, (std::vector<std::string>{"Preparing...", "Transfering..."}));
}

TEST(Targa, WriterStoresHeaderMapAndOnePacketRunPerRow) {
  TTargaGraphic g;
  g.SetPixelFormat(TPixelFormat::pf24bit);
  g.SetSize(3, 2);
  // Row 0: two equal pixels and a third; row 1: three distinct ones.
  const Bytes rows[2] = {{1, 2, 3, 1, 2, 3, 9, 9, 9}, {1, 1, 1, 2, 2, 2, 3, 3, 3}};
  for (int y = 0; y < 2; ++y) std::copy(rows[y].begin(), rows[y].end(), g.ScanLine(y));
  // For 24-bit pixels the writer emits type 10, top-down, with map length 256 and entry size 24
  // but no map.
  Bytes expected = TargaHeader({.type = 10, .depth = 24, .width = 3, .height = 2, .descriptor = 0x20, .mapLength = 256, .entrySize = 24});
  // A packet never runs past its row's end.
  expected = Cat(expected, {0x81, 1, 2, 3, 0x00, 9, 9, 9});     // a repeat of two, the last pixel alone
  expected = Cat(expected, {0x01, 1, 1, 1, 2, 2, 2, 0x00, 3, 3, 3});
  EXPECT_EQ(Save(g), expected);

  TTargaGraphic indexed;
  indexed.SetPixelFormat(TPixelFormat::pf8bit);
  indexed.SetSize(4, 1);
  indexed.SetPalette({{10, 20, 30, 0}, {40, 50, 60, 0}});
  std::fill_n(indexed.ScanLine(0), 4, uint8_t{1});
  const Bytes bytes = Save(indexed);
  // An 18-byte header, a map of 256 × 3 bytes, and one 2-byte packet.
  ASSERT_EQ(bytes.size(), 18u + 768u + 2u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 18),
            TargaHeader({.type = 9, .depth = 8, .width = 4, .height = 1, .descriptor = 0x20, .mapType = 1, .mapLength = 256, .entrySize = 24}));
  EXPECT_EQ(Bytes(bytes.begin() + 18, bytes.begin() + 24), (Bytes{30, 20, 10, 60, 50, 40}));  // blue, green, red
  EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.begin() + 18 + 768), Bytes(768 - 6, 0));    // entries the palette lacks
  // 0x83 repeats index 1 four times.
  EXPECT_EQ(Bytes(bytes.end() - 2, bytes.end()), (Bytes{0x83, 1}));

  TTargaGraphic empty;
  EXPECT_TRUE(Save(empty).empty());

  // The header's sizes have 16 bits: a wider bitmap is refused, not cut.
  TTargaGraphic wide;
  wide.SetPixelFormat(TPixelFormat::pf8bit);
  // A width of 65536 does not fit the header's 16 bits.
  wide.SetSize(65536, 1);
  TMemoryStream out;
  EXPECT_THROW(wide.SaveToStream(out), EInvalidGraphicOperation);
  // The refusal comes before any byte is written.
  EXPECT_EQ(out.Size(), 0);
}

TEST(Targa, WrittenFilesLoadBackToTheSamePixels) {
  struct Case {
    TPixelFormat format;
    int tolerance;  // 5-6-5 green loses its lowest bit in the file's 5-5-5
  };
  const Case cases[] = {{TPixelFormat::pf1bit, 0},  {TPixelFormat::pf4bit, 0},  {TPixelFormat::pf8bit, 0},
                        {TPixelFormat::pf15bit, 0}, {TPixelFormat::pf16bit, 4}, {TPixelFormat::pf24bit, 0},
                        {TPixelFormat::pf32bit, 0}, {TPixelFormat::pfDevice, 0}};
  for (const Case& c : cases) {
    TTargaGraphic source;
    source.SetPixelFormat(c.format);
    source.SetSize(131, 3);  // more than a packet's 128 pixels, and rows with padding
    if (IsIndexed(c.format)) {
      TPaletteEntries palette;
      for (int i = 0; i < 256; ++i)
        palette.push_back({uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 0});
      source.SetPalette(palette);
    }
    source.SetHasAlpha(c.format == TPixelFormat::pf32bit);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 131; ++x) {
        // Runs and single pixels mixed.
        const int v = (x / (y + 2)) * 37 + y * 11;
        if (IsIndexed(c.format)) {
          uint8_t* row = source.ScanLine(y);
          const int bits = BitsPerPixel(c.format);
          // The index is kept within the format's depth, for example below 16 for 4-bit pixels.
          const int index = v % (1 << bits);
          // 4-bit pixels fill the high nibble first, and 1-bit pixels fill the highest bit first.
          if (bits == 8) row[x] = uint8_t(index);
          else if (bits == 4) row[x / 2] |= uint8_t(index << (x % 2 ? 0 : 4));
          else row[x / 8] |= uint8_t(index << (7 - x % 8));
        } else {
          source.SetPixel(x, y, {uint8_t(v), uint8_t(v * 3), uint8_t(255 - v), uint8_t(v * 5)});
        }
      }
    TTargaGraphic copy;
    LoadBytes(copy, Save(source));
    // Alpha is compared only for the 32-bit source, the only one marked as having alpha.
    auto d = testing::Compare(testing::ToRgba(copy), testing::ToRgba(source), c.format == TPixelFormat::pf32bit);
    EXPECT_TRUE(d.sameSize) << int(c.format);
    EXPECT_LE(d.maxChannelDifference, c.tolerance) << int(c.format);
    EXPECT_EQ(copy.HasAlpha(), c.format == TPixelFormat::pf32bit) << int(c.format);
  }
}

TEST(Targa, RealWorldFilesMatchTheirReferences) {
  struct Case {
    const char* file;
    int tolerance;
    bool compareAlpha;
  };
  const Case cases[] = {
      {"CBW8.TGA", 0, false},
      // Colour-map entries of 15 bits widen with zero low bits (up to 7 below
      // the reference); 15-bit pixels stay 15-bit and widen on reading.
      {"CCM8.TGA", 8, false},
      {"UCM8.TGA", 8, false},
      {"CTC16.TGA", 0, false},
      {"UTC16.TGA", 0, false},
      {"CTC24.TGA", 0, false},
      // Alpha zero in every pixel: loaded opaque, so only the colours compare.
      {"CTC32.TGA", 0, false},
      {"UTC32.TGA", 0, false},
      {"UBW8.TGA", 0, false},
      {"UTC24.TGA", 0, false},
      {"gimp_200x32_rgba_tl_rle.tga", 0, true},
      {"gimp_200x32_la_bl_rle.tga", 0, true},
      {"gimp_200x32_p_tl_rle.tga", 0, false},
      {"rgb32rle_top_right.tga", 0, true},
      {"cross_scan_line.tga", 0, false},
      {"autodesk_3dsmax_extsize494.tga", 0, true},
  };
  for (const Case& c : cases) {
    const std::string path = testing::SamplePath(std::string("tga/") + c.file);
    TFileStream stream(path, fmOpenRead);
    // Only files with a colour map fill in its entry size, which content
    // detection asks for; the others are loaded by their extension.
    uint8_t header[18];
    stream.ReadBuffer(header, 18);
    stream.SetPosition(0);
    // header[7] is the colour-map entry size. Recognition needs it nonzero, as the cases above
    // show.
    EXPECT_EQ(TTargaGraphic::RecognizesStream(stream), header[7] != 0) << c.file;
    TTargaGraphic g;
    g.LoadFromStream(stream);
    // Each sample has a PNG reference next to it, named with a .ref.png suffix.
    auto d = testing::Compare(testing::ToRgba(g), testing::ReadPng(path + ".ref.png"), c.compareAlpha);
    EXPECT_TRUE(d.sameSize) << c.file;
    EXPECT_LE(d.maxChannelDifference, c.tolerance) << c.file;
  }
}

using TargaRegistry = testing::UnitsTest;

TEST_F(TargaRegistry, FirstAskedAndRegisteredForItsExtensions) {
  // A default header with entry size 24 and twelve bytes of pixels is enough for the registry to
  // pick this class.
  TMemoryStream stream(Cat(TargaHeader({.entrySize = 24}), Bytes(12, 0)));
  EXPECT_EQ(FormatRegistry().ClassFromStream(stream), &TTargaGraphic::Class);
  for (const char* extension : {"win", "vst", "vda", "tga", "icb"})
    EXPECT_EQ(TPicture::FindExtension(extension), &TTargaGraphic::Class) << extension;
  // In the registry, win comes directly after dib.
  EXPECT_EQ(FormatRegistry().IndexOfExtension("win"), FormatRegistry().IndexOfExtension("dib") + 1);
}

}  // namespace
}  // namespace zembo
