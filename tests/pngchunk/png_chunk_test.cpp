/*
 * Tests for TPNGChunkGraphic that build PNG files byte by byte in memory, from a signature, chunks
 * and zlib streams made by the support helpers, and load them through a memory stream. The tests
 * check error classes and exact messages, size limits, which chunks the graphic keeps and in what
 * order, text decoding, the reconstruction of every row filter, where 16-bit samples go, sample
 * files against reference decodes, drawing with each transparency mode, clipboard export, writing
 * defaults and Assign. Fixture tests call RegisterChunkClasses before loading and
 * ClearChunkClasses afterwards. The writing-defaults test uses plain TEST and loads nothing, so it
 * runs without that registration.
 */
#include "pngchunk/png_chunk_graphic.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/streams.h"
#include "pngchunk/png_errors.h"
#include "support/png_bytes.h"
#include "support/reference_image.h"

namespace zembo {
namespace {

using testing::Bytes;

using testing::Chunk;
using testing::IHDR;
using testing::Png;
using testing::Zlib;
const Bytes& kSignature = testing::kPNGSignature;

// The string keeps embedded 0 bytes only if it was built with an explicit length, as the text
// tests do; a plain literal such as "a\0b" becomes a string that ends at its first 0 byte.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
using testing::Cat;

// SetUp and TearDown bracket every test with RegisterChunkClasses and ClearChunkClasses, so each
// test loads with the same set of chunk classes and none carries over between tests.
class PNGChunkTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterChunkClasses(); }
  void TearDown() override { ClearChunkClasses(); }
  // Load errors are not caught here; they propagate to the test so that it can check the exception
  // class and message. The memory stream lives only for the duration of the load.
  static std::unique_ptr<TPNGChunkGraphic> Load(const Bytes& bytes) {
    auto png = std::make_unique<TPNGChunkGraphic>();
    TMemoryStream stream(bytes.data(), bytes.size());
    png->LoadFromStream(stream);
    return png;
  }
  // Lists chunk names in the order the graphic holds them, which shows which chunks loading
  // dropped or merged.
  static std::vector<std::string> Names(const TPNGChunkGraphic& png) {
    std::vector<std::string> names;
    for (const auto& c : png.Chunks()) names.push_back(c->Name());
    return names;
  }
};

// One grey 8-bit pixel of value 0x80, unfiltered.
const Bytes kGreyData = Zlib({0, 0x80});

TEST_F(PNGChunkTest, ChunkOrderRulesAndTheirErrors) {
  // Flipping the lowest bit of the last byte changes the stored CRC, so the chunk data no longer
  // matches it.
  Bytes crcDamaged = Chunk("gAMA", {0, 0, 0xB1, 0x8F});
  crcDamaged.back() ^= 1;
  Bytes overlong = Chunk("tEXt", Text("a\0b"));
  // Byte 3 is the low byte of the big-endian length field, so the chunk now claims 200 data bytes
  // while the file holds only 1. The table expects the CRC error class for this case.
  overlong[3] = 200;  // claims more bytes than the file holds
  // IHDR data must be 13 bytes long; 12 bytes is one too few.
  Bytes shortIHDR = Chunk("IHDR", Bytes(12, 1));
  const std::string pngName = "\"Portable Network Graphics\"";
  // Each row gives a file, the exact exception class it must raise and the full message text. A
  // null class means the file must load without throwing.
  struct Case {
    const char* what;
    Bytes file;
    const char* errorClass;  // nullptr: loads
    std::string message;
  };
  // The limits come in pairs, one on each side: width 65535 loads while 65536 fails, and PLTE of
  // 768 bytes (256 entries) loads while 771 bytes (257 entries) fails. A PLTE of 4 bytes fails
  // because it is not a multiple of 3, and a tRNS longer than 256 bytes fails as well.
  const Case cases[] = {
      {"JPEG content", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}, "EPNGInvalidFileHeader",
       "The file being readed is not a valid " + pngName +
           " image because it contains an invalid header. This file may be corruped, try obtaining it again."},
      {"signature only", kSignature, "EPngUnexpectedEnd",
       "This " + pngName + " image is invalid because the decoder found an unexpected end of the file."},
      {"iHDR first", Png({Chunk("iHDR", Bytes(13, 0))}), "EPNGIHDRNotFirst",
       "This " + pngName + " image is not supported or it might be invalid.\r\n(IHDR chunk is not the first)"},
      {"tEXt first", Png({Chunk("tEXt", Text("a")), IHDR(1, 1, 8, 0)}), "EPNGIHDRNotFirst",
       "This " + pngName + " image is not supported or it might be invalid.\r\n(IHDR chunk is not the first)"},
      {"unknown critical", Png({IHDR(1, 1, 8, 0), Chunk("ABCD", {}), Chunk("IDAT", kGreyData)}),
       "EPNGUnknownCriticalChunk",
       "This " + pngName + " image contains an unknown critical part which could not be decoded."},
      {"no image data", Png({IHDR(1, 1, 8, 0), Chunk("IEND", {})}), "EPNGNoImageData",
       "This " + pngName + " image contains no data."},
      {"CRC", Png({IHDR(1, 1, 8, 0), crcDamaged}), "EPngInvalidCRC",
       "This " + pngName + " image is not valid because it contains invalid pieces of data (crc error)"},
      {"chunk past the end", Png({IHDR(1, 1, 8, 0), overlong}), "EPngInvalidCRC",
       "This " + pngName + " image is not valid because it contains invalid pieces of data (crc error)"},
      {"IHDR of 12 bytes", Png({shortIHDR}), "EPngInvalidIHDR",
       "The " + pngName +
           " image could not be loaded because one of its main piece of data (ihdr) might be corrupted"},
      {"width 65536", Png({IHDR(65536, 1, 8, 0)}), "EPNGSizeExceeds",
       "This " + pngName +
           " image is not supported because either it's width or height exceeds the maximum size, which is "
           "65535 pixels length."},
      {"compression 1", Png({IHDR(1, 1, 8, 0, 0, 1)}), "EPNGUnknownCompression",
       "This " + pngName + " image is encoded with an unknown compression scheme which could not be decoded."},
      {"interlace 2", Png({IHDR(1, 1, 8, 0, 2)}), "EPNGUnknownInterlace",
       "This " + pngName + " image uses an unknown interlace scheme which could not be decoded."},
      {"PLTE of 257 entries", Png({IHDR(1, 1, 8, 3), Chunk("PLTE", Bytes(771, 0))}), "EPNGInvalidPalette",
       "The " + pngName + " image contains an invalid palette."},
      {"PLTE of 4 bytes", Png({IHDR(1, 1, 8, 3), Chunk("PLTE", Bytes(4, 0))}), "EPNGInvalidPalette",
       "The " + pngName + " image contains an invalid palette."},
      {"tRNS of 257 bytes", Png({IHDR(1, 1, 8, 3), Chunk("tRNS", Bytes(257, 0))}), "EPNGInvalidPalette",
       "The " + pngName + " image contains an invalid palette."},
      {"text inside the image data",
       Png({IHDR(1, 1, 8, 0), Chunk("IDAT", Bytes(kGreyData.begin(), kGreyData.begin() + 2)),
            Chunk("tEXt", Text("a")), Chunk("IDAT", Bytes(kGreyData.begin() + 2, kGreyData.end()))}),
       "EPNGMissingMultipleIDAT",
       "This " + pngName + " image is invalid because it has missing image parts."},
      {"damaged deflate data", Png({IHDR(1, 1, 8, 0), Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF})}),
       "EPNGZLIBError",
       "Could not decompress the image because it contains invalid compressed data.\r\n Description: data "
       "error (-3)"},
      {"width 65535, cHRM and an unknown ancillary chunk",
       Png({IHDR(65535, 1, 1, 0), Chunk("cHRM", {1}), Chunk("prIv", {1, 2}), Chunk("IDAT", Zlib({0})),
            Chunk("IEND", {})}),
       nullptr, ""},
      {"PLTE of 768 bytes",
       Png({IHDR(1, 1, 8, 3), Chunk("PLTE", Bytes(768, 0)), Chunk("IDAT", kGreyData), Chunk("IEND", {})}),
       nullptr, ""},
  };
  // Messages are compared character by character, so any change to the library's wording must be
  // made here too.
  for (const Case& c : cases) {
    try {
      Load(c.file);
      EXPECT_EQ(c.errorClass, nullptr) << c.what << " loaded";
    } catch (const Exception& e) {
      // ASSERT ends the whole test at the first unexpected exception, so the remaining cases are
      // not run after it.
      ASSERT_NE(c.errorClass, nullptr) << c.what << ": " << e.Message();
      EXPECT_STREQ(e.ClassName(), c.errorClass) << c.what;
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }
}

TEST_F(PNGChunkTest, DeclaredSizesBeyondTheLimitsAreRefusedBeforeAllocating) {
  // The limits stay in force until the test ends. A 100 x 100 image has 10000 pixels, above
  // maxPixels 1000, and a tEXt of 17 bytes is one byte over maxChunkBytes 16. Both files must be
  // refused from their declared sizes alone.
  TScopedReaderLimits limits({.maxPixels = 1000, .maxWorkingBytes = 1 << 20, .maxChunkBytes = 16});
  EXPECT_THROW(Load(Png({IHDR(100, 100, 8, 2)})), EInvalidGraphic);
  EXPECT_THROW(Load(Png({IHDR(1, 1, 8, 0), Chunk("tEXt", Bytes(17, 'a'))})), EInvalidGraphic);
}

TEST_F(PNGChunkTest, KeepsChunksInFileOrderAndWritesAnUnknownOneBackAsRead) {
  Bytes privateChunk = Chunk("prIv", {9, 8, 7, 0, 6});
  // The file holds a 32-byte cHRM and two IDATs, but the expected names leave out cHRM and keep a
  // single IDAT. The unknown chunk stays at index 1.
  auto png = Load(Png({IHDR(1, 1, 8, 0), Chunk("cHRM", Bytes(32, 0)), privateChunk, Chunk("IDAT", kGreyData),
                       Chunk("IDAT", Zlib({0})), Chunk("IEND", {})}));
  EXPECT_EQ(Names(*png), (std::vector<std::string>{"IHDR", "prIv", "IDAT", "IEND"}));
  const TChunk& generic = *png->Chunks()[1];
  // A chunk with no registered class is held as a plain TChunk, not as a subclass.
  EXPECT_EQ(typeid(generic), typeid(TChunk));
  // The data of the unknown chunk keeps its embedded 0 byte and its exact length.
  EXPECT_EQ(generic.Data(), (Bytes{9, 8, 7, 0, 6}));
  TMemoryStream out;
  // Writing must reproduce the chunk exactly as read, including its length field and CRC, since
  // the test compares the result with the bytes built by Chunk.
  generic.SaveToStream(out);
  Bytes written(static_cast<size_t>(out.Size()));
  out.SetPosition(0);
  out.ReadBuffer(written.data(), static_cast<int64_t>(written.size()));
  EXPECT_EQ(written, privateChunk);
}

TEST_F(PNGChunkTest, TextAndCompressedText) {
  // The zTXt layout is the keyword "Comment", a 0 separator and a compression-method byte of 0,
  // followed by the zlib stream. The 9-byte string supplies the two 0 bytes.
  Bytes ztxt = Cat(Text(std::string("Comment\0\0", 9)), Zlib(Text("squeezed words")));
  auto png = Load(Png({IHDR(1, 1, 8, 0), Chunk("tEXt", Text(std::string("Title\0Plain words", 17))),
                       Chunk("zTXt", ztxt), Chunk("zTXt", Text("Lost")),  // keyword without its 0 byte
                       Chunk("IDAT", kGreyData), Chunk("IEND", {})}));
  // ItemFromClass returns the first chunk of the requested class. For zTXt that is the "Comment"
  // chunk, which comes before the "Lost" one.
  const auto* text = png->ItemFromClass<TChunktEXt>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Keyword, "Title");
  EXPECT_EQ(text->Text, "Plain words");
  const auto* compressed = png->ItemFromClass<TChunkzTXt>();
  ASSERT_NE(compressed, nullptr);
  EXPECT_EQ(compressed->Keyword, "Comment");
  EXPECT_EQ(compressed->Text, "squeezed words");
  // Chunks are indexed IHDR 0, tEXt 1, zTXt 2, zTXt 3, so index 3 is the chunk with no separator.
  // Its whole data becomes the keyword and its text is empty.
  const auto& last = static_cast<const TChunkzTXt&>(*png->Chunks()[3]);
  EXPECT_EQ(last.Keyword, "Lost");
  EXPECT_EQ(last.Text, "");
}

TEST_F(PNGChunkTest, ImageDataAcrossThreeChunksWithEveryFilter) {
  // 2 x 5 RGB: rows filtered None, Sub, Up, Average, Paeth.
  const uint8_t pixels[5][6] = {{10, 20, 30, 40, 50, 60},
                                {70, 80, 90, 100, 110, 120},
                                {5, 15, 25, 35, 45, 55},
                                {200, 210, 220, 230, 240, 250},
                                {1, 2, 3, 250, 251, 252}};
  // Each row's filter type equals its row number, so rows 0 to 4 use None, Sub, Up, Average and
  // Paeth in turn.
  Bytes raw;
  for (int y = 0; y < 5; ++y) {
    raw.push_back(static_cast<uint8_t>(y));
    for (int i = 0; i < 6; ++i) {
      // With 3 bytes per pixel, a is the same channel one pixel to the left, b is the byte above
      // and c is the byte above-left. Each one is 0 beyond the image edge.
      int a = i >= 3 ? pixels[y][i - 3] : 0, b = y ? pixels[y - 1][i] : 0, c = (i >= 3 && y) ? pixels[y - 1][i - 3] : 0;
      int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Average is floor((a+b)/2). Paeth breaks ties in the order a, then b, then c.
      int predictor[5] = {0, a, b, (a + b) / 2, (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c)};
      // The cast wraps the difference modulo 256. For example, row 1 (Sub) at i=3 stores
      // 100-70=30, and row 2 (Up) at i=0 stores 5-10, which wraps to 251.
      raw.push_back(static_cast<uint8_t>(pixels[y][i] - predictor[y]));
    }
  }
  Bytes z = Zlib(raw);
  // The zlib stream is cut into three roughly equal parts, and the last part takes any remainder.
  // The split can fall anywhere, so the decoder has to join the IDAT data before inflating it.
  size_t third = z.size() / 3;
  auto png = Load(Png({IHDR(2, 5, 8, 2), Chunk("IDAT", Bytes(z.begin(), z.begin() + third)),
                       Chunk("IDAT", Bytes(z.begin() + third, z.begin() + 2 * third)),
                       Chunk("IDAT", Bytes(z.begin() + 2 * third, z.end())), Chunk("IEND", {})}));
  // The three IDAT chunks are held as one.
  EXPECT_EQ(Names(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  const TBitmap& image = png->Header()->Image();
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(image.GetPixel(x, y), (TRGBA{pixels[y][3 * x], pixels[y][3 * x + 1], pixels[y][3 * x + 2], 255}))
          << x << "," << y;
}

// The 16-bit RGB pixel is R=0x1234, G=0x5678, B=0x9ABC. The scanline holds the high bytes in B, G,
// R order, and LowBytePlane holds the low bytes in the same order.
TEST_F(PNGChunkTest, SixteenBitSamplesKeepTheirLowBytes) {
  auto rgb = Load(Png({IHDR(1, 1, 16, 2), Chunk("IDAT", Zlib({0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})),
                       Chunk("IEND", {})}));
  const TChunkIHDR& header = *rgb->Header();
  EXPECT_EQ(Bytes(header.Image().ScanLine(0), header.Image().ScanLine(0) + 3), (Bytes{0x9A, 0x56, 0x12}));
  EXPECT_EQ(Bytes(header.LowBytePlane().begin(), header.LowBytePlane().begin() + 3), (Bytes{0xBC, 0x78, 0x34}));
  // Grey with alpha, two pixels: grey in the image, its low byte in the plane, alpha's high byte.
  auto grey = Load(Png({IHDR(2, 1, 16, 4), Chunk("IDAT", Zlib({0, 0xAB, 0xCD, 0x80, 0x01, 0x11, 0x22, 0x33, 0x44})),
                        Chunk("IEND", {})}));
  const TChunkIHDR& g = *grey->Header();
  EXPECT_EQ(g.Image().ScanLine(0)[0], 0xAB);
  EXPECT_EQ(g.Image().ScanLine(0)[1], 0x11);
  EXPECT_EQ(Bytes(g.LowBytePlane().begin(), g.LowBytePlane().begin() + 2), (Bytes{0xCD, 0x22}));
  EXPECT_EQ(g.AlphaPlane(), (Bytes{0x80, 0x33}));
}

TEST_F(PNGChunkTest, SamplesMatchTheirReferenceDecodes) {
  struct Sample {
    const char* name;
    // The tolerance of 40 applies only to the 16-bit samples; every 8-bit or smaller sample must
    // match exactly.
    int tolerance = 0;  // 16-bit samples: the image keeps the high byte, the reference rounds
  };
  const Sample samples[] = {{"basn0g01.png"}, {"basn0g02.png"}, {"basn0g16.png", 40}, {"basn2c16.png", 40},
                            {"basn3p01.png"}, {"basn3p04.png"}, {"basi3p08.png"},      {"s02i3p01.png"},
                            {"f99n0g04.png"}, {"z00n2c08.png"}, {"oi9n2c16.png", 40}, {"basn4a08.png"}};
  for (const Sample& s : samples) {
    TPNGChunkGraphic png;
    png.LoadFromFile(testing::SamplePath(std::string("png/") + s.name));
    testing::RgbaImage expected = testing::ReadPng(testing::SamplePath(std::string("png/") + s.name + ".ref.png"));
    // The image holds display values: the stored samples through the file's gamma.
    for (size_t i = 0; i < expected.pixels.size(); ++i)
      if (i % 4 != 3) expected.pixels[i] = png.GammaTable[expected.pixels[i]];
    const testing::ImageDifference d = testing::Compare(testing::ToRgba(png.Header()->Image()), expected, false);
    EXPECT_TRUE(d.sameSize) << s.name;
    EXPECT_LE(d.maxChannelDifference, s.tolerance) << s.name;
    // Besides the per-channel bound, the mean difference must stay below 1 level.
    EXPECT_LT(d.meanDifference, 1.0) << s.name;
  }
}

// Adds a helper for solid 24-bit canvases to draw on, so a transparent pixel shows the known
// canvas colour.
class PNGDrawTest : public PNGChunkTest {
 protected:
  // A canvas of w x h in one colour.
  static std::unique_ptr<TBitmap> Canvas(int w, int h, TColor color) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(TPixelFormat::pf24bit);
    bitmap->SetSize(w, h);
    bitmap->Canvas().FillRect({0, 0, w, h}, color);
    return bitmap;
  }
};

TEST_F(PNGDrawTest, EachTransparencyModeOnASmallCanvas) {
  // None: an opaque RGB image stretched to twice its size.
  auto plain = Load(Png({IHDR(2, 1, 8, 2), Chunk("IDAT", Zlib({0, 255, 0, 0, 0, 0, 255})), Chunk("IEND", {})}));
  EXPECT_EQ(plain->TransparencyMode(), TPNGTransparencyMode::ptmNone);
  auto canvas = Canvas(4, 2, clWhite);
  // Stretching 2x1 to 4x2 doubles each pixel, so (1,1) comes from the red source pixel and (2,0)
  // from the blue one.
  canvas->Canvas().StretchDraw({0, 0, 4, 2}, *plain);
  EXPECT_EQ(canvas->GetPixel(1, 1), (TRGBA{255, 0, 0, 255}));
  EXPECT_EQ(canvas->GetPixel(2, 0), (TRGBA{0, 0, 255, 255}));

  // Bit: a palette whose tRNS makes exactly entry 1 transparent; that pixel shows the canvas.
  const Bytes palette = {10, 20, 30, 40, 50, 60};
  // The tRNS alpha values are 255 for entry 0 and 0 for entry 1. A single fully transparent entry
  // gives bit mode, and that entry's RGB becomes the transparent colour.
  auto bit = Load(Png({IHDR(2, 1, 8, 3), Chunk("PLTE", palette), Chunk("tRNS", {255, 0}),
                       Chunk("IDAT", Zlib({0, 0, 1})), Chunk("IEND", {})}));
  EXPECT_EQ(bit->TransparencyMode(), TPNGTransparencyMode::ptmBit);
  EXPECT_EQ(bit->TransparentColor(), RGB(40, 50, 60));
  canvas = Canvas(2, 1, RGB(255, 0, 0));
  canvas->Canvas().Draw(0, 0, *bit);
  EXPECT_EQ(canvas->GetPixel(0, 0), (TRGBA{10, 20, 30, 255}));
  // Pixel 1 uses palette entry 1, so the red canvas shows through it unchanged.
  EXPECT_EQ(canvas->GetPixel(1, 0), (TRGBA{255, 0, 0, 255}));
  // Two partly transparent entries switch it to blending.
  auto twoEntries = Load(Png({IHDR(2, 1, 8, 3), Chunk("PLTE", palette), Chunk("tRNS", {128, 0}),
                              Chunk("IDAT", Zlib({0, 0, 1})), Chunk("IEND", {})}));
  // An alpha of 128 is neither 0 nor 255, so bit mode cannot represent it.
  EXPECT_EQ(twoEntries->TransparencyMode(), TPNGTransparencyMode::ptmPartial);
  canvas = Canvas(2, 1, clWhite);
  canvas->Canvas().Draw(0, 0, *twoEntries);
  // Integer blend of source over destination. For example, blend(10, 255, 128) = (1280 + 127*255 +
  // 255) >> 8 = 33920 >> 8 = 132.
  auto blend = [](int s, int d, int a) { return static_cast<uint8_t>((s * a + (255 - a) * d + 255) >> 8); };
  EXPECT_EQ(canvas->GetPixel(0, 0), (TRGBA{blend(10, 255, 128), blend(20, 255, 128), blend(30, 255, 128), 255}));
  EXPECT_EQ(canvas->GetPixel(1, 0), (TRGBA{255, 255, 255, 255}));

  // Partial: RGBA alpha 128 and 255 over white, into a rectangle twice the size.
  auto rgba = Load(Png({IHDR(2, 1, 8, 6), Chunk("IDAT", Zlib({0, 200, 100, 0, 128, 0, 0, 255, 255})),
                        Chunk("IEND", {})}));
  EXPECT_EQ(rgba->TransparencyMode(), TPNGTransparencyMode::ptmPartial);
  canvas = Canvas(4, 2, clWhite);
  canvas->Canvas().StretchDraw({0, 0, 4, 2}, *rgba);
  const TRGBA half{blend(200, 255, 128), blend(100, 255, 128), blend(0, 255, 128), 255};
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(canvas->GetPixel(0, y), half);
    EXPECT_EQ(canvas->GetPixel(1, y), half);
    EXPECT_EQ(canvas->GetPixel(2, y), (TRGBA{0, 0, 255, 255}));
    EXPECT_EQ(canvas->GetPixel(3, y), (TRGBA{0, 0, 255, 255}));
  }
}

TEST_F(PNGDrawTest, ClipboardHoldsTheImageDrawnOnABitmap) {
  auto rgba = Load(Png({IHDR(2, 1, 8, 6), Chunk("IDAT", Zlib({0, 200, 100, 0, 0, 0, 0, 255, 255})),
                        Chunk("IEND", {})}));
  TClipboardData clip;
  rgba->SaveToClipboardFormat(clip);
  EXPECT_EQ(clip.format, 2);
  // std::get throws if the variant holds a different alternative, so this also checks that the
  // clipboard data is a bitmap.
  const auto& bitmap = std::get<std::shared_ptr<const TBitmap>>(clip.data);
  ASSERT_EQ(bitmap->Width(), 2);
  EXPECT_EQ(bitmap->GetPixel(0, 0), (TRGBA{255, 255, 255, 255}));  // fully transparent: the new bitmap's white
  EXPECT_EQ(bitmap->GetPixel(1, 0), (TRGBA{0, 0, 255, 255}));
}

TEST(PNGChunkGraphic, WritingSettingsStartAtTheirDefaultsAndTheIdatSizeNeverGoesBelow65535) {
  TPNGChunkGraphic png;
  EXPECT_EQ(png.FilterSet, 2);  // Sub alone
  EXPECT_EQ(png.CompressionLevel, 7);
  EXPECT_EQ(png.MaxIdatSize(), 65535u);
  // A request below 65535 is raised to 65535, while a larger value is kept as given.
  png.SetMaxIdatSize(1000);
  EXPECT_EQ(png.MaxIdatSize(), 65535u);
  png.SetMaxIdatSize(100000);
  EXPECT_EQ(png.MaxIdatSize(), 100000u);
}

TEST_F(PNGChunkTest, AssignCopiesTheChunksAndTheImage) {
  auto png = Load(Png({IHDR(1, 1, 8, 0), Chunk("tEXt", Text(std::string("k\0v", 3))), Chunk("IDAT", kGreyData),
                       Chunk("IEND", {})}));
  TPNGChunkGraphic copy;
  copy.Assign(*png);
  // Destroying the source shows that the copy does not depend on it for its chunks or its image.
  png.reset();
  EXPECT_EQ(Names(copy), (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}));
  EXPECT_EQ(copy.ItemFromClass<TChunktEXt>()->Text, "v");
  // Each copied chunk reports the copy as its owner, not the source graphic.
  EXPECT_EQ(&copy.Chunks()[0]->Owner(), &copy);
  EXPECT_EQ(copy.Header()->Image().ScanLine(0)[0], 0x80);
}

}  // namespace
}  // namespace zembo
