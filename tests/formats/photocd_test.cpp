#include "formats/photocd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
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
using testing::LoadBytes;
using testing::LoadResult;
using testing::PCDPackHeader;

constexpr size_t kSector = testing::kPCDSector;

// Neutral chroma (Cb 156, Cr 137) turns luminance into the same grey.
uint8_t Pattern(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x + 3 * y); }
Bytes GreyPack(bool overview, uint8_t rotation) {
  return testing::PCDPack(overview, rotation, Pattern, testing::PCDFlat(156), testing::PCDFlat(137));
}

TEST(PhotoCD, ContentTestLooksForEitherMark) {
  struct Case {
    Bytes header;
    bool recognized;
  };
  Bytes lowerCase = PCDPackHeader(false, 0);
  lowerCase[kSector] = 'p';
  const Case cases[] = {{PCDPackHeader(false, 0), true}, {PCDPackHeader(true, 0), true}, {lowerCase, false},
                        {Bytes(3 * kSector, 0), false}};
  for (const Case& c : cases) {
    Bytes file = c.header;
    file.insert(file.begin(), 5, 0xAA);
    file.push_back(0);
    TMemoryStream stream(file);
    stream.SetPosition(5);
    EXPECT_EQ(TPCDGraphic::RecognizesStream(stream), c.recognized);
    EXPECT_EQ(stream.Position(), 5);
  }
  TMemoryStream threeSectors(PCDPackHeader(false, 0));  // more than 6144 bytes must remain
  EXPECT_FALSE(TPCDGraphic::RecognizesStream(threeSectors));
}

TEST(PhotoCD, PropertiesDescribeTheChosenResolution) {
  struct Case {
    std::string name;
    bool overview;
    uint8_t rotation;
    uint32_t index;
    uint32_t width, height;
    TCompressionKind compression;
  };
  const Case cases[] = {
      {"Base", false, 0, 2, 768, 512, TCompressionKind::ckNone},
      {"Base/16", false, 2, 0, 192, 128, TCompressionKind::ckNone},
      {"16 Base, Huffman coded", false, 0, 4, 3072, 2048, TCompressionKind::ckPhotoCDHuffman},
      {"beyond the largest", false, 0, 9, 6144, 4096, TCompressionKind::ckPhotoCDHuffman},
      {"turned: sides exchanged", false, 1, 2, 512, 768, TCompressionKind::ckNone},
      {"turned the other way", false, 3, 2, 512, 768, TCompressionKind::ckNone},
      {"overview: always the thumbnail", true, 0, 4, 192, 128, TCompressionKind::ckNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPCDGraphic g;
    TMemoryStream stream(PCDPackHeader(c.overview, c.rotation, 0x0102));
    ASSERT_TRUE(g.ParseImageProperties(stream, c.index));
    const TImageProperties& p = g.ImageProperties();
    EXPECT_EQ(p.PixelWidth, c.width);
    EXPECT_EQ(p.PixelHeight, c.height);
    EXPECT_EQ(p.CompressionKind, c.compression);
    EXPECT_EQ(p.IsOverviewFile, c.overview);
    EXPECT_EQ(p.RotationCode, c.rotation);
    EXPECT_EQ(p.SubImageTotal, 0x0102);
    EXPECT_EQ(p.Scheme, TSampleScheme::ssPhotoYCC);
    EXPECT_EQ(p.PixelBits, 24);
  }
  TPCDGraphic g;
  TMemoryStream unmarked(Bytes(3 * kSector, 0));
  EXPECT_FALSE(g.ParseImageProperties(unmarked, 2));
}

TEST(PhotoCD, RotationCodesTurnTheBaseImage) {
  struct Case {
    uint8_t rotation;
    int width, height;
    // The stored pixel (x, y) that bitmap pixel (column, row) shows.
    std::function<std::pair<uint32_t, uint32_t>(uint32_t, uint32_t)> stored;
  };
  const Case cases[] = {
      {0, 768, 512, [](uint32_t c, uint32_t r) { return std::pair{c, r}; }},
      // Upside down by the pack's word, but shown as stored.
      {2, 768, 512, [](uint32_t c, uint32_t r) { return std::pair{c, r}; }},
      // Counter-clockwise: the first stored row is the left column, bottom to top.
      {1, 512, 768, [](uint32_t c, uint32_t r) { return std::pair{767 - r, c}; }},
      // Clockwise: the first stored row is the right column, top to bottom.
      {3, 512, 768, [](uint32_t c, uint32_t r) { return std::pair{r, 511 - c}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.rotation));
    TPCDGraphic g;
    LoadBytes(g, GreyPack(false, c.rotation));
    ASSERT_EQ(g.Width(), c.width);
    ASSERT_EQ(g.Height(), c.height);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
    int wrong = 0;
    for (uint32_t r = 0; r < static_cast<uint32_t>(c.height); ++r) {
      const uint8_t* row = g.ScanLine(static_cast<int32_t>(r));
      for (uint32_t col = 0; col < static_cast<uint32_t>(c.width); ++col) {
        const auto [x, y] = c.stored(col, r);
        const uint8_t grey = Pattern(x, y);
        if (row[3 * col] != grey || row[3 * col + 1] != grey || row[3 * col + 2] != grey) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PhotoCD, ChromaIsDoubledOverTheWholePicture) {
  // One chroma colour everywhere reaches every pixel, the last row and column
  // too; chroma that steps from one column to the next is averaged between.
  auto luma = [](uint32_t, uint32_t) -> uint8_t { return 100; };
  TPCDGraphic g;
  LoadBytes(g, testing::PCDPack(false, 0, luma, [](uint32_t, uint32_t) -> uint8_t { return 200; },
                    [](uint32_t, uint32_t) -> uint8_t { return 200; }));
  const Bytes colour(g.ScanLine(0), g.ScanLine(0) + 3);
  EXPECT_NE(colour, (Bytes{100, 100, 100}));
  for (int y : {0, 1, 510, 511})
    for (int x : {0, 1, 766, 767})
      EXPECT_EQ(Bytes(g.ScanLine(y) + 3 * x, g.ScanLine(y) + 3 * x + 3), colour) << x << "," << y;

  // Chroma 1 (blue difference) 156 in even chroma columns, 160 in odd ones:
  // full columns 0, 2 show 156 and 160, column 1 the average 158.
  LoadBytes(g, testing::PCDPack(false, 0, luma, [](uint32_t x, uint32_t) -> uint8_t { return x % 2 ? 160 : 156; },
                    [](uint32_t, uint32_t) -> uint8_t { return 137; }));
  TPCDGraphic reference;
  LoadBytes(reference, testing::PCDPack(false, 0, luma, [](uint32_t, uint32_t) -> uint8_t { return 158; },
                            [](uint32_t, uint32_t) -> uint8_t { return 137; }));
  EXPECT_EQ(g.ScanLine(7)[0], 100);                         // blue of column 0: neutral
  EXPECT_EQ(g.ScanLine(7)[3], reference.ScanLine(7)[0]);    // column 1: between
  EXPECT_GT(g.ScanLine(7)[6], g.ScanLine(7)[3]);            // column 2: bluer still
}

TEST(PhotoCD, LoadingReportsItsFourStages) {
  TPCDGraphic g;
  std::vector<std::string> stages;
  g.OnProgress = [&](TGraphic&, TProgressStage stage, uint8_t, bool, const TRect&, const std::string& text) {
    if (stage == TProgressStage::psStarting) stages.push_back(text);
  };
  LoadBytes(g, GreyPack(false, 0));
  EXPECT_EQ(stages, (std::vector<std::string>{"Preparing...", "Loading data...", "Upsampling...", "Transfering..."}));
}

TEST(PhotoCD, OverviewPackShowsItsFirstThumbnail) {
  TPCDGraphic g;
  LoadBytes(g, GreyPack(true, 0));
  ASSERT_EQ(g.Width(), 192);
  ASSERT_EQ(g.Height(), 128);
  EXPECT_EQ(g.ScanLine(127)[3 * 191], Pattern(191, 127));
}

TEST(PhotoCD, ShortOrUnmarkedPacks) {
  const std::string readError = "EReadError: Stream read error";
  Bytes full = GreyPack(false, 0);
  Bytes unmarked = full;
  std::memset(unmarked.data() + kSector, 0, 3);
  struct Case {
    std::string name;
    Bytes file;
    std::string result;
  };
  const Case cases[] = {
      {"whole", full, "loaded"},
      {"one byte short of the Base image", Bytes(full.begin(), full.end() - 1), readError},
      {"header only", PCDPackHeader(false, 0), readError},
      {"header cut short", Bytes(full.begin(), full.begin() + 5000), readError},
      {"no mark: an empty picture", unmarked, "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadResult<TPCDGraphic>(c.file), c.result) << c.name;
}

TEST(PhotoCD, RealWorldFiles) {
  // The reference decoder turns Photo YCC into RGB with its own matrix and
  // luminance scale, and this pack's colours are off to begin with (it was
  // converted from RGB): colours differ widely (up to 205), so the test
  // compares geometry through luminance. Its largest difference is 88 here;
  // the same picture moved by one pixel gives 222, turned over far more.
  TPCDGraphic picture;
  TFileStream stream(testing::SamplePath("pcd/hopper.pcd"), fmOpenRead);
  EXPECT_TRUE(TPCDGraphic::RecognizesStream(stream));
  picture.LoadFromStream(stream);
  const testing::RgbaImage ours = testing::ToRgba(picture);
  const testing::RgbaImage reference = testing::ReadPng(testing::SamplePath("pcd/hopper.pcd.ref.png"));
  ASSERT_EQ(ours.width, reference.width);
  ASSERT_EQ(ours.height, reference.height);
  auto luma = [](const uint8_t* p) { return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000; };
  int largest = 0;
  for (size_t i = 0; i < ours.pixels.size(); i += 4)
    largest = std::max(largest, std::abs(luma(&ours.pixels[i]) - luma(&reference.pixels[i])));
  EXPECT_LE(largest, 100);

  // A genuine Kodak header without its image data: too short to be claimed,
  // and read by its extension it ends in the read error.
  TFileStream truncated(testing::SamplePath("pcd/exiftool_truncated_header.pcd"), fmOpenRead);
  EXPECT_FALSE(TPCDGraphic::RecognizesStream(truncated));
  TPCDGraphic g;
  EXPECT_THROW(g.LoadFromStream(truncated), EReadError);
  EXPECT_TRUE(g.Empty());
}

using PhotoCDRegistry = testing::UnitsTest;

TEST_F(PhotoCDRegistry, ClaimedByContentAndByItsExtension) {
  TMemoryStream stream(GreyPack(false, 0));
  EXPECT_EQ(FormatRegistry().ClassFromStream(stream), &TPCDGraphic::Class);
  EXPECT_EQ(TPicture::FindExtension("pcd"), &TPCDGraphic::Class);
}

}  // namespace
}  // namespace zembo
