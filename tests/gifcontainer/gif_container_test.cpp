/*
 * Checks the GIF container's reader, ditherer and writer against files built byte by byte. Screen,
 * Descriptor, ImageData, Gce and SubBlocks assemble the blocks, and Load runs LoadFromStream,
 * collecting warnings and turning any exception into a "Class: message" result. The reading tests
 * check warnings, errors, and the tree of frames and extensions. The dither tests trace
 * hand-computed values over a 6 x 6 x 6 colour cube. The writing tests build frames with
 * MakeImage, read the LZW codes back bit by bit, round-trip them through Load and decode them with
 * giflib. Sample files and the clipboard come last.
 */
#include "gifcontainer/gif_container.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "app/frontend.h"
#include "gifcontainer/ditherer.h"
#include "gifcontainer/gif_errors.h"
#include "platform/clipboard.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/lzw_codes.h"
#include "support/reference_image.h"
#include "support/scratch_directory.h"
#include "support/units_fixture.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::EncodeGifLzw;
using testing::Put16;

// --- building files ----------------------------------------------------------------

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Splits data into sub-blocks of at most 255 bytes, each led by its length, and ends with a
// zero-length block. For example, 300 bytes become 255 and 255 bytes, then 45 and 45 bytes, then
// 0. Empty data gives the single byte 0.
Bytes SubBlocks(const Bytes& data) {
  Bytes out;
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
  }
  out.push_back(0);
  return out;
}

// Header and screen of 4 x 2 with a global table of 4 colours (or none).
Bytes Screen(uint16_t width = 4, uint16_t height = 2, bool globalTable = true, const std::string& sig = "GIF89a") {
  // Cat with an empty list copies the six signature bytes, so odd forms such as "gif9Za" keep the
  // same layout.
  Bytes b = Cat(Text(sig), {});
  Put16(b, width);
  Put16(b, height);
  // Packed value 0x81 sets the global-table flag with size field 1, that is 2^(1+1) = 4 colours.
  // Background index and aspect ratio follow, both 0. With the table, the result is 13 + 12 = 25
  // bytes.
  b.insert(b.end(), {static_cast<uint8_t>(globalTable ? 0x81 : 0), 0, 0});
  // Black, red, green, blue: index 1 is the red the dither tests rely on.
  if (globalTable) b = Cat(b, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
  return b;
}

Bytes Descriptor(uint16_t width, uint16_t height, uint8_t packed = 0, uint16_t left = 0, uint16_t top = 0) {
  // Ten bytes: the separator 0x2C, then left, top, width and height as little-endian 16-bit
  // values, then the packed field, where 0x80 marks a local table and 0x40 interlacing.
  Bytes b{0x2C};
  Put16(b, left);
  Put16(b, top);
  Put16(b, width);
  Put16(b, height);
  b.push_back(packed);
  return b;
}

// The minimum code size byte comes first, then the codes in sub-blocks. Size 2 gives clear code 4
// and end code 5, the numbers the hand-built streams below use.
Bytes ImageData(const Bytes& pixels, uint8_t minimumCodeSize = 2) {
  return Cat({minimumCodeSize}, SubBlocks(EncodeGifLzw(pixels, minimumCodeSize)));
}

// Rows 0, 1, 2, 3 and 3, 2, 1, 0 of the 4 x 2 frame.
const Bytes kPixels8{0, 1, 2, 3, 3, 2, 1, 0};
Bytes Frame() { return Cat(Descriptor(4, 2), ImageData(kPixels8)); }
// Label 0xF9, block size 4, packed flags, a zero delay, the transparent index and the terminator.
// Bit 0 of packed is the transparency flag, which 0x01, 0x05 and 0x09 all set.
Bytes Gce(uint8_t packed, uint8_t transparentIndex) { return {0x21, 0xF9, 4, packed, 0, 0, transparentIndex, 0}; }

struct Outcome {
  std::string result;  // "frames N" or "Class: message"
  // Warning texts in the order they were reported.
  std::vector<std::string> warnings;
};

Outcome Load(TGIFContainer& gif, const Bytes& bytes) {
  Outcome outcome;
  // Every warning must come with severity 1. Setting the handler on each call lets one container
  // be loaded again and again, each load gathering its own warnings.
  gif.OnWarning = [&](const TGIFPersistent&, int severity, const std::string& message) {
    EXPECT_EQ(severity, 1);
    outcome.warnings.push_back(message);
  };
  TMemoryStream stream(bytes);
  try {
    gif.LoadFromStream(stream);
    outcome.result = "frames " + std::to_string(gif.Images.Count());
  } catch (const Exception& e) {
    outcome.result = std::string(e.ClassName()) + ": " + e.Message();
    // Checked for every failing case, so any refusal must rewind the stream to its start.
    EXPECT_EQ(stream.Position(), 0) << "a failed load leaves the stream where it started";
  }
  return outcome;
}

// --- reading -----------------------------------------------------------------------

TEST(GIFContainerReading, WarningsAndErrors) {
  const Bytes trailer{0x3B};
  const Bytes screen = Screen();
  // The NETSCAPE2.0 application header without sub-blocks; each case adds its own.
  const Bytes netscape = Cat({0x21, 0xFF, 11}, Text("NETSCAPE2.0"));
  struct Case {
    const char* name;
    Bytes bytes;
    std::string result;
    std::vector<std::string> warnings;
  };
  // Per these cases, up to four bytes before the signature are skipped and five are refused.
  // Recoverable faults end as warnings with the frames read so far, and the rest throw.
  const Case cases[] = {
      {"plain", Cat(Cat(Screen(), Frame()), trailer), "frames 1", {}},
      {"4 bytes before", Cat(Cat(Cat({1, 2, 3, 4}, Screen()), Frame()), trailer), "frames 1", {}},
      {"5 bytes before", Cat(Cat(Cat({1, 2, 3, 4, 5}, Screen()), Frame()), trailer),
       "GIFException: Invalid GIF signature", {}},
      {"lower case, any version", Cat(Cat(Screen(4, 2, true, "gif9Za"), Frame()), trailer), "frames 1", {}},
      {"screen and trailer", Cat(Screen(), trailer), "frames 0", {}},
      {"comment only", Cat(Cat(Screen(), Cat({0x21, 0xFE}, SubBlocks(Text("hi")))), trailer), "frames 1", {}},
      {"zero bytes between blocks", Cat(Cat(Cat(Screen(), {0, 0}), Frame()), Cat({0, 0, 0}, trailer)), "frames 1", {}},
      {"no trailer", Cat(Screen(), Frame()), "frames 1", {}},
      {"unknown block", Cat(Cat(Screen(), Frame()), {'X', 0x3B}), "frames 1",
       {"Unknown GIF block type", "Invalid Image trailer"}},
      {"stray byte after an extension", Cat(Cat(Screen(), Gce(0, 0)), Cat({'X'}, Bytes(9, 0))), "frames 1",
       {"Invalid extension introducer", "Image exceeds Logical Screen size"}},
      {"width 0", Cat(Cat(Cat(Screen(), Descriptor(0, 2)), ImageData(kPixels8)), trailer), "frames 1",
       {"Image exceeds Logical Screen size"}},
      {"short graphic control", Cat(Screen(), {0x21, 0xF9, 4, 1}), "frames 1", {"Premature end of data"}},
      {"sub-block past the end", Cat(Cat(Screen(), Descriptor(4, 2)), {2, 9, 0x84}), "frames 1",
       {"Premature end of data"}},
      // Five pixels asked of four, and no end code: the bits are used up, for
      // the fifth pixel and again for the read that looks for the end code.
      {"data without its end code",
       Cat(Cat(Screen(), Descriptor(5, 1)), Cat({2}, SubBlocks([] {
                                                 testing::CodeWriter w;
                                                 for (uint32_t code : {4u, 0u, 1u, 2u}) w.Put(code, 3);
                                                 // After clear, 0, 1 and 2, the table reaches entry
                                                 // 8, so the next code takes 4 bits. That makes 3 x 4
                                                 // + 4 = 16 bits, exactly two bytes.
                                                 w.Put(3, 4);
                                                 return w.Finish();
                                               }()))),
       "frames 1", {"Decoder bit buffer under-run", "Decoder bit buffer under-run"}},
      {"short screen", Bytes(screen.begin(), screen.begin() + 10), "GIFException: Premature end of data", {}},
      {"short global table", Bytes(screen.begin(), screen.begin() + 15), "GIFException: Premature end of data",
       {}},
      {"label 0x99", Cat(Screen(), {0x21, 0x99, 0}), "GIFException: Unknown extension type", {}},
      {"application block size 5", Cat(Screen(), {0x21, 0xFF, 5, 1, 2, 3, 4, 5, 0}),
       "GIFException: Unsupported Application Extension block size", {}},
      {"application block size 12", Cat(Screen(), Cat({0x21, 0xFF, 12}, Bytes(13, 'A'))), "EAbstractError: Abstract Error",
       {}},
      {"loop sub-block too short", Cat(Cat(Screen(), netscape), {2, 1, 0, 0}), "GIFException: Invalid GIF data", {}},
      {"loop sub-block cut", Cat(Cat(Screen(), netscape), {3, 1}), "GIFException: Premature end of data", {}},
      // Codes 4 (clear), 0, 7, 0 in 3 bits make entry 7 its own prefix; 7 in 4 bits walks it.
      {"circular table entry",
       Cat(Cat(Screen(), Descriptor(5, 1)),
           Cat({2}, SubBlocks([] {
                 testing::CodeWriter w;
                 for (uint32_t code : {4u, 0u, 7u, 0u}) w.Put(code, 3);
                 w.Put(7, 4);
                 return w.Finish();
               }()))),
       "GIFException: Circular decoder table entry", {}},
      {"frame over the pixel limit", Cat(Screen(), Descriptor(60000, 60000)),
       "EInvalidGraphic: Cannot load image. The GIF picture of 60000 x 60000 pixels is larger than the limit of "
       "268435456 pixels.",
       {}},
  };
  // A fresh container for each case, so no frames or warnings carry over.
  for (const Case& c : cases) {
    TGIFContainer gif;
    const Outcome outcome = Load(gif, c.bytes);
    EXPECT_EQ(outcome.result, c.result) << c.name;
    EXPECT_EQ(outcome.warnings, c.warnings) << c.name;
  }
}

TEST(GIFContainerReading, WhatTheTreeHolds) {
  // 4 bytes before; a comment-only frame; a frame of width 0 takes the screen size.
  TGIFContainer gif;
  // Height 7 is replaced along with width 0, so the frame is 4 x 2 and the eight indices fill it.
  Load(gif, Cat(Cat(Cat(Screen(4, 2), Descriptor(0, 7)), ImageData(kPixels8)), {0x3B}));
  ASSERT_EQ(gif.Images.Count(), 1);
  EXPECT_EQ(gif.Images[0].Width(), 4);
  EXPECT_EQ(gif.Images[0].Height(), 2);
  EXPECT_EQ(gif.Images[0].Data, kPixels8);

  // The first comment's text ends at its zero byte, so "x" is dropped, and the empty comment after
  // it is a second extension. Both belong to a frame without pixels, since the trailer follows.
  Load(gif, Cat(Cat(Cat(Screen(), Cat({0x21, 0xFE}, SubBlocks(Cat(Text("one"), {0, 'x'})))), {0x21, 0xFE, 0}), {0x3B}));
  ASSERT_EQ(gif.Images.Count(), 1);
  EXPECT_TRUE(gif.Images[0].Empty());
  ASSERT_EQ(gif.Images[0].Extensions.Count(), 2);
  EXPECT_EQ(dynamic_cast<TGIFCommentExtension&>(gif.Images[0].Extensions[0]).Text, std::vector<std::string>{"one"});

  // Application extensions by identifier.
  const Bytes loop = Cat(Cat({0x21, 0xFF, 11}, Text("ANIMEXTS1.0")), {3, 1, 5, 0, 5, 2, 0x10, 0, 0, 0, 0});
  const Bytes xmp = Cat(Cat({0x21, 0xFF, 11}, Text("XMP DataXMP")), {2, 'a', 'b', 0});
  Load(gif, Cat(Cat(Cat(Screen(), loop), Cat(xmp, Frame())), {0x3B}));
  ASSERT_EQ(gif.Images.Count(), 1);
  // Extensions before a frame belong to it, in file order: the loop first, then the XMP block.
  const auto& ns = dynamic_cast<TGIFAppExtNSLoop&>(gif.Images[0].Extensions[0]);
  EXPECT_EQ(ns.Loops, 5);
  EXPECT_EQ(ns.BufferSize, 16u);
  const auto& unknown = dynamic_cast<TGIFUnknownAppExtension&>(gif.Images[0].Extensions[1]);
  ASSERT_EQ(unknown.Blocks.size(), 1u);
  EXPECT_EQ(unknown.Blocks[0].Data, Text("ab"));
}

TEST(GIFContainerReading, LocalTableTransparentIndexAndTruncatedData) {
  // Interlaced 2 x 5 frame with a local table of 4; transparent index 3; the
  // data stops after the rows of the first two passes (rows 0, 4).
  const Bytes local{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  // Rows 0 and 4 are the only rows of passes 1 and 2 in a 5-row interlace; rows 2, 1 and 3 would
  // come later.
  const Bytes allPixels{0, 1, 2, 0};  // rows 0 and 4 in stream order
  // Gce 0x05 marks index 3 transparent. Descriptor packed 0x81 | 0x40 announces a local table of 4
  // colours and interlacing, and local supplies its 12 bytes.
  const Bytes bytes = Cat(Cat(Cat(Cat(Screen(2, 5), Gce(0x05, 3)), Descriptor(2, 5, 0x81 | 0x40)), local),
                          Cat({2}, SubBlocks([&] {
                                Bytes data = EncodeGifLzw(allPixels, 2);
                                data.pop_back();  // no end code: the data just stops
                                return data;
                              }())));
  TGIFContainer gif;
  Load(gif, Cat(bytes, {0x3B}));
  ASSERT_EQ(gif.Images.Count(), 1);
  const TGIFSubImage& frame = gif.Images[0];
  EXPECT_TRUE(frame.Transparent);
  ASSERT_NE(frame.GraphicControlExtension, nullptr);
  EXPECT_EQ(frame.GraphicControlExtension->TransparentColorIndex(), 3);
  // Rows the data never reached hold the transparent index 3: row 0 is 0, 1; rows 1 to 3 are 3, 3;
  // row 4 is 2, 0.
  EXPECT_EQ(frame.Data, (Bytes{0, 1, 3, 3, 3, 3, 3, 3, 2, 0}));

  auto bitmap = frame.Bitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf8bit);
  // Index 1 of the local table is its second triple, 40, 50, 60.
  EXPECT_EQ(bitmap->Palette()[1], (TPaletteEntry{40, 50, 60, 0}));
  EXPECT_EQ(bitmap->ScanLine(4)[0], 2);
  auto mask = frame.Mask();
  ASSERT_NE(mask, nullptr);
  // The mask holds one bit per pixel, starting from the high bit, and a set bit marks a
  // transparent pixel. Row 0 holds indices 0 and 1, and row 1 holds 3 and 3.
  EXPECT_EQ(mask->ScanLine(0)[0] & 0xC0, 0x00);
  EXPECT_EQ(mask->ScanLine(1)[0] & 0xC0, 0xC0);

  // Written again: 89a for the control extension, the local table kept, not interlaced.
  TMemoryStream out;
  gif.SaveToStream(out);
  const Bytes& written = out.Bytes();
  // GIF89a because the frame has a graphic control extension; the round-trip cases expect 87a
  // without one.
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 6), Text("GIF89a"));
  TGIFContainer back;
  Load(back, written);
  ASSERT_EQ(back.Images.Count(), 1);
  EXPECT_EQ(back.Images[0].Data, frame.Data);
  // Interlacing is dropped for a frame with a local table, as the round-trip cases also expect.
  EXPECT_FALSE(back.Images[0].Interlaced());
  EXPECT_EQ(back.Images[0].ColorMap.Count(), 4);
  EXPECT_EQ(back.Images[0].ColorMap.Color(3), (TGIFColor{100, 110, 120}));
  EXPECT_TRUE(back.Images[0].Transparent);
}

// --- the dithered bitmap -----------------------------------------------------------

TEST(GIFContainerDither, CubeLookupAndErrors) {
  TNetscapeColorLookup cube;
  uint8_t r, g, b;
  // Six levels per channel (0, 51, 102, 153, 204, 255) with entry r x 36 + g x 6 + b. 51, 102 and
  // 255 are levels 1, 2 and 5, so the entry is 53.
  EXPECT_EQ(cube.Lookup(51, 102, 255, r, g, b), 1 * 36 + 2 * 6 + 5);
  // A cube colour leaves no error: the next pixel of it gets the same entry.
  TFloydSteinbergDitherer pure(3, cube);
  EXPECT_EQ(pure.Dither(51, 102, 255), 53);
  EXPECT_EQ(pure.Dither(51, 102, 255), 53);
  // Grey 128 becomes 102 and passes 7/16 of its error of 26 on: black then reads 11.
  TFloydSteinbergDitherer grey(3, cube);
  // 86 is grey level 2, that is 2 x 36 + 2 x 6 + 2; each grey step is 43 entries.
  EXPECT_EQ(grey.Dither(128, 128, 128), 2 * 43);
  EXPECT_EQ(grey.Dither(0, 0, 0), 0);
  EXPECT_EQ(grey.Dither(45, 45, 45), 43);  // 45 + (7 * 11 + 8) / 16 = 50 -> level 1
}

TEST(GIFContainerDither, GradientFrameAgainstHandComputedValues) {
  // Greys 10, 128, 200 in two rows; the second row runs backward.
  Bytes bytes = Screen(3, 2, false);
  // Offset 10 is the screen's packed field, after 6 signature bytes, width and height. The
  // table-less screen gains a flag for a global table of 4, whose greys 10, 128, 200 and black are
  // appended next.
  bytes[10] = 0x81;
  bytes = Cat(bytes, {10, 10, 10, 128, 128, 128, 200, 200, 200, 0, 0, 0});
  bytes = Cat(Cat(bytes, Cat(Descriptor(3, 2), ImageData({0, 1, 2, 0, 1, 2}))), {0x3B});
  TGIFContainer gif;
  Load(gif, bytes);
  // Set after the load; Dithering reports it, and the bitmap made below uses the cube palette.
  gif.DrawOptions = goDither;
  ASSERT_TRUE(gif.Dithering());
  auto bitmap = gif.Images[0].Bitmap();
  ASSERT_NE(bitmap, nullptr);
  // The bitmap's palette is the cube, so entry 86 is grey 102.
  EXPECT_EQ(bitmap->Palette()[86], (TPaletteEntry{102, 102, 102, 0}));
  // Row 0: 10 -> 0 (error 10); 128 + 70/16 -> 102; 200 + 210/16 -> 204.
  // Row 1 from the right: 200 -> 153 (error 47); 128 + (75 + 329 + 8)/16 = 153
  // leaves no error, so 10 + (187 + 329 + 8)/16 = 42 -> 0.
  EXPECT_EQ(testing::Bytes(bitmap->ScanLine(0), bitmap->ScanLine(0) + 3), (Bytes{0, 86, 172}));
  // 129 is 3 x 43, grey 153.
  EXPECT_EQ(testing::Bytes(bitmap->ScanLine(1), bitmap->ScanLine(1) + 3), (Bytes{0, 129, 129}));
}

TEST(GIFContainerDither, TransparentPixelsKeepTheirColourAndMask) {
  Bytes bytes = Cat(Cat(Cat(Screen(4, 2), Gce(0x01, 1)), Frame()), {0x3B});
  TGIFContainer gif;
  Load(gif, bytes);
  gif.DrawOptions = goDither;
  auto bitmap = gif.Images[0].Bitmap();
  ASSERT_NE(bitmap, nullptr);
  // Index 1 is red: cube entry 5 x 36, never dithered.
  EXPECT_EQ(bitmap->ScanLine(0)[1], 180);
  EXPECT_EQ(bitmap->ScanLine(1)[2], 180);
  ASSERT_NE(gif.Images[0].Mask(), nullptr);
  // Index 1 sits at pixel 1 of row 0 (bit 0x40) and pixel 2 of row 1 (bit 0x20); no other pixel is
  // masked in these bits.
  EXPECT_EQ(gif.Images[0].Mask()->ScanLine(0)[0] & 0xF0, 0x40);
  EXPECT_EQ(gif.Images[0].Mask()->ScanLine(1)[0] & 0xF0, 0x20);
}

// --- writing -----------------------------------------------------------------------

// An image of one frame with the given indices and a global table of colors.
void MakeImage(TGIFContainer& gif, int width, int height, const Bytes& indices, int colors, bool local = false,
               bool interlaced = false) {
  // The screen takes the frame's size. The colours go to the global table, or to the frame's own
  // table when local is set.
  gif.Header.Descriptor.ScreenWidth = static_cast<uint16_t>(width);
  gif.Header.Descriptor.ScreenHeight = static_cast<uint16_t>(height);
  auto frame = std::make_unique<TGIFSubImage>(&gif);
  TGIFColorMap& map = local ? static_cast<TGIFColorMap&>(frame->ColorMap) : gif.Header.ColorMap;
  // Colour i is i, 255 - i, and i x 7 cut to 8 bits.
  for (int i = 0; i < colors; ++i)
    map.Add({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
  frame->Descriptor.Width = static_cast<uint16_t>(width);
  frame->Descriptor.Height = static_cast<uint16_t>(height);
  // 0x40 is the descriptor's interlace bit.
  frame->Descriptor.PackedFields = interlaced ? 0x40 : 0;
  frame->Data = indices;
  // The container's image list takes ownership of the frame.
  gif.Images.Add(std::move(frame));
}

Bytes Written(const TGIFContainer& gif) {
  TMemoryStream out;
  gif.SaveToStream(out);
  return out.Bytes();
}

Bytes Noise(size_t count, int colors) {
  Bytes b(count);
  uint32_t seed = 7;
  for (uint8_t& v : b) {
    // A fixed linear congruential generator seeded with 7, so every run gets the same indices. The
    // bits from 16 up are reduced modulo the number of colours.
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(colors));
  }
  return b;
}

TEST(GIFContainerWriting, CodesGrowToTwelveBitsThenClear) {
  TGIFContainer gif;
  const Bytes pixels = Noise(100 * 100, 256);
  MakeImage(gif, 100, 100, pixels, 256);
  const Bytes file = Written(gif);
  // Screen (13) + table (768) + descriptor (10), then the code size and the sub-blocks.
  size_t at = 13 + 768 + 10;
  // 256 colours need a minimum code size of 8: clear is 256, end is 257, and the first codes are 9
  // bits.
  ASSERT_EQ(file[at++], 8);
  Bytes data;
  // Joins the sub-block payloads up to the zero-length terminator.
  while (file[at] != 0) {
    data.insert(data.end(), file.begin() + static_cast<long>(at) + 1, file.begin() + static_cast<long>(at) + 1 + file[at]);
    at += 1 + file[at];
  }
  // After the terminator only the trailer byte remains.
  EXPECT_EQ(file.size(), at + 2);
  EXPECT_EQ(file.back(), 0x3B);

  size_t bit = 0;
  auto read = [&](int width) {
    uint32_t code = 0;
    // Codes are packed from the lowest bit of each byte upward, with bit i of a code read i-th.
    for (int i = 0; i < width; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;
    return code;
  };
  EXPECT_EQ(read(9), 256u);
  // Code k after a clear is as wide as 257 + k needs, at most 12 bits; the
  // table is full (entries up to 4094) when code 3838 comes, which is a clear.
  for (int k = 0; k < 3838; ++k) {
    const int width = std::min(12, static_cast<int>(std::bit_width(257u + static_cast<unsigned>(k))));
    const uint32_t code = read(width);
    // Before the table is full, no code may pass 4094 or be a clear.
    ASSERT_LT(code, 4095u) << k;
    ASSERT_NE(code, 256u) << k;
  }
  EXPECT_EQ(read(12), 256u);
  // Right after the clear, codes are 9 bits again, and the first is a plain index.
  EXPECT_LT(read(9), 256u);

  TGIFContainer back;
  Load(back, file);
  ASSERT_EQ(back.Images.Count(), 1);
  // Decoding the writer's own output gives back the noise exactly.
  EXPECT_EQ(back.Images[0].Data, pixels);
}

TEST(GIFContainerWriting, RoundTripsAndHeaders) {
  struct Case {
    const char* name;
    int width, height, colors;
    bool local, interlaced, control;
    const char* version;
    int tableEntries;  // written, global or local
  };
  // tableEntries is the count actually written: 5 colours are padded to the next power of two, 8,
  // and the others are already powers of two.
  const Case cases[] = {
      {"plain tables: 87a", 7, 5, 16, false, false, false, "GIF87a", 16},
      {"graphic control: 89a", 7, 5, 16, false, false, true, "GIF89a", 16},
      {"5 colours padded to 8", 6, 4, 5, true, false, false, "GIF87a", 8},
      {"interlaced, height 3", 5, 3, 4, false, true, false, "GIF87a", 4},
      {"interlaced with a local table", 3, 9, 4, true, true, false, "GIF87a", 4},
      {"two colours", 33, 2, 2, false, false, false, "GIF87a", 2},
      {"one row of one pixel", 1, 1, 256, false, false, false, "GIF87a", 256},
  };
  for (const Case& c : cases) {
    TGIFContainer gif;
    const Bytes pixels = Noise(size_t(c.width) * size_t(c.height), c.colors);
    MakeImage(gif, c.width, c.height, pixels, c.colors, c.local, c.interlaced);
    // A default graphic control extension alone switches the written version to 89a.
    if (c.control) gif.Images[0].Extensions.Add(std::make_unique<TGIFGraphicControlExtension>(&gif.Images[0]));
    const Bytes file = Written(gif);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), Text(c.version)) << c.name;
    TGIFContainer back;
    const Outcome outcome = Load(back, file);
    ASSERT_EQ(outcome.result, "frames 1") << c.name;
    EXPECT_TRUE(outcome.warnings.empty()) << c.name;
    const TGIFColorMap& map = c.local ? static_cast<const TGIFColorMap&>(back.Images[0].ColorMap) : back.Header.ColorMap;
    EXPECT_EQ(map.Count(), c.tableEntries) << c.name;
    // Interlacing survives only without a local table.
    EXPECT_EQ(back.Images[0].Interlaced(), c.interlaced && !c.local) << c.name;
    EXPECT_EQ(back.Images[0].Data, pixels) << c.name;
  }
}

// Extensions ended by a zero byte make a frame of their own, without
// pixels; written again, they must not pass to the image after them.
TEST(GIFContainerWriting, ExtensionsOfAFrameWithoutPixelsStayWithIt) {
  const Bytes file = Cat(Cat(Screen(), Gce(0x09, 3)), Cat(Bytes{0, 0}, Cat(Frame(), {0x3B})));
  TGIFContainer gif;
  ASSERT_EQ(Load(gif, file).result, "frames 2");
  ASSERT_TRUE(gif.Images[0].Empty());
  // The control extension stays with the empty frame, and the pixel frame after it has none.
  ASSERT_EQ(gif.Images[1].GraphicControlExtension, nullptr);

  TGIFContainer back;
  ASSERT_EQ(Load(back, Written(gif)).result, "frames 2");
  EXPECT_TRUE(back.Images[0].Empty());
  ASSERT_NE(back.Images[0].GraphicControlExtension, nullptr);
  EXPECT_EQ(back.Images[0].GraphicControlExtension->TransparentColorIndex(), 3);
  EXPECT_EQ(back.Images[1].GraphicControlExtension, nullptr);
  EXPECT_FALSE(back.Images[1].Transparent);
  EXPECT_EQ(back.Images[1].Data, kPixels8);

  // Extensions at the end (a comment before the trailer) are written as
  // they were, with nothing between them and the trailer.
  const Bytes comment{0x21, 0xFE, 2, 'h', 'i', 0};
  TGIFContainer trailing;
  // The comment after the last frame forms a second frame without pixels.
  ASSERT_EQ(Load(trailing, Cat(Cat(Screen(), Frame()), Cat(comment, {0x3B}))).result, "frames 2");
  const Bytes written = Written(trailing);
  ASSERT_GE(written.size(), comment.size() + 1);
  // The written file must end exactly in the comment's bytes followed by the trailer.
  EXPECT_EQ(Bytes(written.end() - static_cast<long>(comment.size()) - 1, written.end()), Cat(comment, {0x3B}));
}

TEST(GIFContainerWriting, RefusesWhatItCannotWrite) {
  TGIFContainer empty;
  try {
    // A container without frames throws a GIFException with the text checked below.
    Written(empty);
    ADD_FAILURE() << "an image without frames was written";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Unsupported GIF version");
  }
  TGIFContainer gif;
  // Index 4 lies outside a table of 4 colours, 0 to 3.
  MakeImage(gif, 2, 2, {0, 1, 2, 4}, 4);
  try {
    Written(gif);
    ADD_FAILURE() << "index 4 of 4 colours was written";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Color not in color table");
  }
}

// giflib reads what we write.
Bytes DecodeWithGiflib(const Bytes& file) {
  // Source feeds giflib from the byte vector. The read callback copies at most what remains and
  // returns the count copied, so a short read marks the end.
  struct Source {
    const Bytes* bytes;
    size_t at = 0;
  } source{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(
      &source,
      [](GifFileType* g, GifByteType* buffer, int count) {
        auto* s = static_cast<Source*>(g->UserData);
        const int n = static_cast<int>(std::min<size_t>(size_t(count), s->bytes->size() - s->at));
        std::memcpy(buffer, s->bytes->data() + s->at, size_t(n));
        s->at += size_t(n);
        return n;
      },
      &error);
  // An empty result stands for any failure: a failed open, a failed DGifSlurp or no image.
  if (!gif) return {};
  Bytes out;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    // The first image's RasterBits, width x height indices.
    out.assign(image.RasterBits, image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height);
  }
  // Closes the giflib handle on success and on a failed slurp alike.
  DGifCloseFile(gif, &error);
  return out;
}

TEST(GIFContainerWriting, GiflibReadsTheSameIndices) {
  // Three table sizes, from one-bit to eight-bit indices.
  for (int colors : {2, 16, 256}) {
    TGIFContainer gif;
    const Bytes pixels = Noise(300 * 200, colors);
    MakeImage(gif, 300, 200, pixels, colors);
    EXPECT_EQ(DecodeWithGiflib(Written(gif)), pixels) << colors;
  }
}

// --- samples, bitmap and clipboard ---------------------------------------------------

TEST(GIFContainerSamples, MatchTheirReferences) {
  struct Case {
    const char* name;
    std::string error;
  };
  // An empty error means the load and drawing must both succeed.
  const Case cases[] = {
      {"animator_cary_gif87a.gif", ""},
      {"background_index_outside_palette.gif", ""},
      {"colors_807x606_16col.gif", ""},
      {"comment_zero_subblocks_interlaced.gif", ""},
      {"diagonal_interlaced_mcs2.gif", ""},
      {"disposal_multiframe.gif", ""},
      {"malformed_gif87a_with_gce.gif", ""},
      {"malformed_truncated_codeword.gif", ""},
      {"mspaint_10x10.gif", ""},
      {"no_global_palette_local_only.gif", ""},
      {"offset_frame_interlaced_transparent.gif", ""},
      {"photoshop_32col_transparent_xmp.gif", ""},
      {"triangle_interlaced_mcs3.gif", ""},
      // Without any colour table there are no colours to draw the frame in.
      {"no_palette_at_all.gif", "Cannot load image. The GIF file has no colour table."},
      {"malformed_10_bytes.gif", "Premature end of data"},
  };
  for (const Case& c : cases) {
    const std::string path = testing::SamplePath(std::string("gif/") + c.name);
    TGIFContainer gif;
    try {
      gif.LoadFromFile(path);
      // Bitmap draws the whole image. An exception from loading or drawing is compared with the
      // case's error in the handler below.
      auto bitmap = gif.Bitmap();
      ASSERT_NE(bitmap, nullptr) << c.name;
      // Reached only without an exception, so a case that expects an error fails here.
      EXPECT_EQ(c.error, "") << c.name;
      const testing::RgbaImage reference = testing::ReadPng(path + ".ref.png");
      testing::RgbaImage ours = testing::ToRgba(*bitmap);
      ASSERT_EQ(ours.width, reference.width) << c.name;
      ASSERT_EQ(ours.height, reference.height) << c.name;
      // Only the first frame is drawn on the screen: compare inside it.
      const TGIFSubImage& frame = gif.Images[0];
      int differ = 0;
      // Counts red, green and blue values that differ inside the first frame's rectangle. Alpha
      // and pixels outside it are not compared.
      for (int y = frame.Top(); y < frame.Top() + frame.Height(); ++y)
        for (int x = frame.Left(); x < frame.Left() + frame.Width(); ++x)
          for (int k = 0; k < 3; ++k)
            differ += ours.pixels[(size_t(y) * ours.width + x) * 4 + k] !=
                      reference.pixels[(size_t(y) * reference.width + x) * 4 + k];
      EXPECT_EQ(differ, 0) << c.name;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.error) << c.name;
    }
  }
}

class GIFContainerClipboard : public testing::UnitsTest {};

TEST_F(GIFContainerClipboard, BitmapAndTheWholeGIF) {
  TGIFContainer gif;
  gif.LoadFromFile(testing::SamplePath("gif/disposal_multiframe.gif"));
  ASSERT_EQ(gif.Images.Count(), 4);
  // Assign stores a bitmap and the whole file under the registered "GIF Image" format.
  Clipboard().Assign(gif);
  const auto* bitmap = clipboard_->Find(CF_BITMAP);
  ASSERT_NE(bitmap, nullptr);
  const auto& picture = *std::get<std::shared_ptr<const TBitmap>>(bitmap->handle);
  EXPECT_EQ(picture.Width(), 50);
  EXPECT_EQ(picture.Height(), 50);
  const auto* stored = clipboard_->Find(RegisterClipboardFormat("GIF Image"));
  ASSERT_NE(stored, nullptr);
  const Bytes& bytes = std::get<HGLOBAL>(stored->handle)->bytes;
  TGIFContainer back;
  // The stored bytes load back as four frames with the same indices.
  EXPECT_EQ(Load(back, bytes).result, "frames 4");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back.Images[i].Data, gif.Images[i].Data) << i;

  // An image without frames stores nothing of its own.
  RecordingClipboardBackend& backend = *clipboard_;
  // Clears what the first Assign stored, so the checks below see only the empty image's effect.
  backend.contents.clear();
  TGIFContainer empty;
  Load(empty, Cat(Screen(), {0x3B}));
  Clipboard().Assign(empty);
  EXPECT_EQ(backend.Find(CF_BITMAP), nullptr);
  EXPECT_EQ(backend.Find(RegisterClipboardFormat("GIF Image")), nullptr);
}

TEST_F(GIFContainerClipboard, GIFFilesTheReaderRefusesReachTheContainer) {
  EXPECT_EQ(TPicture::FindExtension("gif"), &TGIFContainer::Class);
  testing::ScratchDirectory dir("zembo-gifcontainer");
  // Four bytes of the file's own before the GIF: no reader claims it.
  const Bytes file = Cat({0, 0, 0, 0}, ReadFileBytes(testing::SamplePath("gif/mspaint_10x10.gif")));
  // RunZembo opens the prefixed file. The stored "GIF Image" begins with the signature, so the
  // four leading bytes are not kept, and a bitmap and a file drop are offered as well.
  RunZembo({dir.Write("prefixed.gif", file)});
  const auto* stored = clipboard_->Find(RegisterClipboardFormat("GIF Image"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(Bytes(std::get<HGLOBAL>(stored->handle)->bytes.begin(), std::get<HGLOBAL>(stored->handle)->bytes.begin() + 4),
            Text("GIF8"));
  EXPECT_NE(clipboard_->Find(CF_BITMAP), nullptr);
  EXPECT_NE(clipboard_->Find(CF_HDROP), nullptr);

  // Files the container refuses too: the exception from RunZembo carries the container's own
  // message.
  const std::pair<Bytes, std::string> refused[] = {
      {Text("not a picture"), "Invalid GIF signature"},
      {Cat({0, 0, 0, 0}, ReadFileBytes(testing::SamplePath("gif/no_palette_at_all.gif"))),
       "Cannot load image. The GIF file has no colour table."},
  };
  for (const auto& [bytes, message] : refused) {
    try {
      RunZembo({dir.Write("refused.gif", bytes)});
      ADD_FAILURE() << message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

}  // namespace
}  // namespace zembo
