#include "formats/paintshop.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "color/color_manager.h"
#include "platform/limits.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/format_files.h"
#include "support/load.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/scratch_directory.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::LoadBytes;
using testing::LoadResult;
using testing::Put16;
using testing::Put32;

// Files built with the shared Paintshop Pro layout.
using Channel = testing::PSPChannel;
using Rect = testing::PSPRect;
using Layer = testing::PSPLayer;
using PSP = testing::PSPLayout;

const std::string kInvalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected PSP image format.";
const std::string kShort = "EReadError: Stream read error";

Layer RGBLayer(Bytes red, Bytes green, Bytes blue) { return {0, {{1, red}, {2, green}, {3, blue}}}; }

TEST(PaintshopPro, RecognisesTheSignatureInAnyCaseFromVersionThree) {
  PSP psp;
  psp.layers = {RGBLayer({1, 2}, {3, 4}, {5, 6})};
  PSP lower = psp;
  lower.signature = "paint shop pro image file";
  PSP version2 = psp;
  version2.version = 2;
  const Bytes file = psp.Build();
  const Bytes header36(file.begin(), file.begin() + 36);
  struct Case {
    std::string name;
    Bytes bytes;
    bool recognized;
  };
  const Case cases[] = {
      {"version 5", file, true},
      {"lower-case signature", lower.Build(), true},
      {"version 2", version2.Build(), false},
      {"37 bytes", Cat(header36, {0}), true},
      {"36 bytes", header36, false},
  };
  for (const Case& c : cases) {
    TMemoryStream stream(Cat({7}, c.bytes));
    stream.SetPosition(1);
    EXPECT_EQ(TPSPGraphic::RecognizesStream(stream), c.recognized) << c.name;
    EXPECT_EQ(stream.Position(), 1) << c.name;
  }
  EXPECT_EQ(LoadResult<TPSPGraphic>(lower.Build()), "loaded");
  EXPECT_EQ(LoadResult<TPSPGraphic>(version2.Build()), kInvalid);
}

TEST(PaintshopPro, TheFirstRasterLayerLoadsInEveryLayoutAndCompression) {
  const std::vector<TPaletteEntry> palette = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}};
  struct Case {
    std::string name;
    PSP psp;
    TPixelFormat format;
    std::vector<Bytes> rows;  // the bitmap's first bytes of each row
  };
  auto psp = [](uint16_t version, uint16_t depth, uint32_t width, uint32_t height, std::vector<Layer> layers) {
    PSP p;
    p.version = version, p.depth = depth, p.width = width, p.height = height, p.layers = std::move(layers);
    return p;
  };
  const Case cases[] = {
      {"24 bits", psp(5, 24, 2, 2, {RGBLayer({1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12})}), TPixelFormat::pf24bit,
       {{9, 5, 1, 10, 6, 2}, {11, 7, 3, 12, 8, 4}}},
      {"24 bits, version 3", psp(3, 24, 2, 1, {RGBLayer({1, 2}, {3, 4}, {5, 6})}), TPixelFormat::pf24bit,
       {{5, 3, 1, 6, 4, 2}}},
      // A layer with a transparency channel is laid on a transparent
      // canvas; all opaque, the picture has no alpha.
      {"24 bits with transparency: 32 bits",
       psp(5, 24, 2, 1, {{0, {{1, {1, 2}}, {2, {3, 4}}, {3, {5, 6}}, {0, {255, 255}, 1}}}}), TPixelFormat::pf32bit,
       {{5, 3, 1, 255, 6, 4, 2, 255}}},
      {"a vector layer first (version 5)",
       psp(5, 24, 2, 1, {{2, {{1, {99, 99}}}}, RGBLayer({1, 2}, {3, 4}, {5, 6})}), TPixelFormat::pf24bit,
       {{5, 3, 1, 6, 4, 2}}},
      {"layer type 1 first (version 3)",
       psp(3, 24, 2, 1, {{1, {{1, {99, 99}}}}, RGBLayer({1, 2}, {3, 4}, {5, 6})}), TPixelFormat::pf24bit,
       {{5, 3, 1, 6, 4, 2}}},
      {"layer type 1 (version 5)", psp(5, 24, 2, 1, {{1, {{1, {1, 2}}, {2, {3, 4}}, {3, {5, 6}}}}}),
       TPixelFormat::pf24bit, {{5, 3, 1, 6, 4, 2}}},
      {"8 bits", psp(5, 8, 3, 2, {{0, {{0, {0, 1, 2, 2, 1, 0}}}}}), TPixelFormat::pf8bit, {{0, 1, 2}, {2, 1, 0}}},
      // No layer visible: the first raster layer shows, over the whole canvas.
      {"hidden layers only", psp(5, 24, 2, 1, [] {
         Layer hidden = RGBLayer({1, 2}, {3, 4}, {5, 6}), second = RGBLayer({9, 9}, {9, 9}, {9, 9});
         hidden.visible = second.visible = false;
         hidden.rect = {0, 0, 1, 1};
         hidden.opacity = 10;
         return std::vector<Layer>{hidden, second};
       }()), TPixelFormat::pf24bit, {{5, 3, 1, 6, 4, 2}}},
      // Rows of width div 2 + 1 bytes: 6 for a width of 10.
      {"4 bits, width 10", psp(5, 4, 10, 2, {{0, {{0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xFF, 0x10, 0, 0, 0, 0, 0}}}}}),
       TPixelFormat::pf4bit, {{0x01, 0x23, 0x45, 0x67, 0x89}, {0x10, 0, 0, 0, 0}}},
      {"1 bit", psp(5, 1, 9, 2, {{0, {{0, {0xA5, 0x80, 0x5A, 0x00}}}}}), TPixelFormat::pf1bit,
       {{0xA5, 0x80}, {0x5A, 0x00}}},
  };
  for (const Case& c : cases) {
    for (uint16_t compression : {0, 1, 2}) {
      PSP p = c.psp;
      p.compression = compression;
      if (p.depth != 24) p.palette = palette;
      TPSPGraphic g;
      LoadBytes(g, p.Build());
      const std::string what = c.name + ", compression " + std::to_string(compression);
      EXPECT_EQ(g.PixelFormat(), c.format) << what;
      for (size_t y = 0; y < c.rows.size(); ++y)
        EXPECT_EQ(testing::RowBytes(g, static_cast<int>(y), c.rows[y].size()), c.rows[y]) << what << ", row " << y;
      EXPECT_FALSE(g.HasAlpha()) << what;
    }
  }

  // Indexed and grey layers take the palette block's colours.
  PSP indexed = psp(5, 8, 3, 1, {{0, {{0, {0, 1, 2}}}}});
  indexed.palette = palette;
  for (uint8_t grey : {0, 1}) {
    indexed.grey = grey;
    TPSPGraphic g;
    LoadBytes(g, indexed.Build());
    EXPECT_EQ(g.ImageProperties().Scheme, grey ? TSampleScheme::ssGrey : TSampleScheme::ssPalette);
    ASSERT_EQ(g.Palette().size(), 3u);
    EXPECT_EQ(g.Palette()[2], (TPaletteEntry{70, 80, 90, 0}));
  }
}

TEST(PaintshopPro, AttributesFillTheImageProperties) {
  PSP p;
  p.layers = {RGBLayer({1, 2}, {3, 4}, {5, 6})};
  p.resolution = 100, p.unit = 2, p.compression = 2;
  TPSPGraphic g;
  LoadBytes(g, p.Build());
  const TImageProperties& props = g.ImageProperties();
  EXPECT_EQ(props.FormatVersion, 5u);
  EXPECT_FLOAT_EQ(props.DpiX, 254);
  EXPECT_FLOAT_EQ(props.DpiY, 254);
  EXPECT_EQ(props.CompressionKind, TCompressionKind::ckDeflate);
  EXPECT_EQ(props.PixelBits, 24);
  p.unit = 1;
  LoadBytes(g, p.Build());
  EXPECT_FLOAT_EQ(g.ImageProperties().DpiX, 100);
}

TEST(PaintshopPro, FilesWithoutAPictureOrWithBrokenDataAreRefused) {
  auto with = [](auto change) {
    PSP p;
    p.width = 2, p.height = 2;
    p.layers = {RGBLayer({1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12})};
    change(p);
    return p.Build();
  };
  const Bytes good = with([](PSP&) {});
  Bytes unmarked = good;
  unmarked[36 + 10 + 46] = '#';  // the layer bank's marker
  Bytes corrupt = with([](PSP& p) { p.compression = 2; });
  corrupt[corrupt.size() - 8] ^= 0xFF;  // inside the last channel's deflate stream
  struct Case {
    std::string name;
    Bytes file;
    std::string result;
  };
  const Case cases[] = {
      {"no layer bank", with([](PSP& p) { p.layerBank = false; }), kInvalid},
      {"an empty layer bank", with([](PSP& p) { p.layers.clear(); }), kInvalid},
      {"only a vector layer", with([](PSP& p) { p.layers[0].type = 2; }), kInvalid},
      {"a block without its marker ends the blocks", unmarked, kInvalid},
      {"16 bits", with([](PSP& p) { p.depth = 16; }), "EInvalidGraphic: Invalid color format in PSP file."},
      {"32 bits", with([](PSP& p) { p.depth = 32; }),
       "EColorConversionError: Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
      {"JPEG channels", with([](PSP& p) { p.compression = 3; }),
       "EInvalidGraphic: Cannot load image. The compression scheme is not supported for PSP files."},
      {"channel data cut short", Bytes(good.begin(), good.end() - 1), kShort},
      {"corrupt deflate data", corrupt,
       "EInvalidGraphic: Cannot load image. Compression error found in PSP file."},
      {"declared far beyond the data", with([](PSP& p) { p.width = 16000, p.height = 16000; }), kShort},
      {"beyond the pixel limit", with([](PSP& p) { p.width = 65536, p.height = 65536; }),
       testing::PixelLimitError("PSP", 65536, 65536)},
      {"zero width", with([](PSP& p) { p.width = 0; }), "empty"},
      {"wrong signature", with([](PSP& p) { p.signature = "Paint Shop Pro Image Fil_"; }), kInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadResult<TPSPGraphic>(c.file), c.result) << c.name;

  // Channels shorter than the picture's plane leave the rest black; longer
  // ones are cut at it.
  PSP p;
  p.width = 2, p.height = 2;
  p.layers = {RGBLayer({1, 2}, {3, 4, 5, 6, 7, 8, 9, 10}, {})};
  for (uint16_t compression : {0, 1, 2}) {
    p.compression = compression;
    TPSPGraphic g;
    LoadBytes(g, p.Build());
    EXPECT_EQ(testing::RowBytes(g, 0, 6), (Bytes{0, 3, 1, 0, 4, 2})) << compression;
    EXPECT_EQ(testing::RowBytes(g, 1, 6), (Bytes{0, 5, 0, 0, 6, 0})) << compression;
  }
}

// A layer as the peer lays it: straight RGBA pixels at a place on the canvas.
struct PeerLayer {
  int left = 0, top = 0, width = 0, height = 0;
  Bytes rgba;
};

// The canvas ImageMagick makes of the layers, bottom first, each laid over
// what is below with normal ("over") blending.
testing::RgbaImage PeerComposite(int width, int height, const std::vector<PeerLayer>& layers) {
  testing::ScratchDirectory scratch("zembo-psp");
  std::string command = "/usr/bin/convert -size " + std::to_string(width) + "x" + std::to_string(height) + " xc:none";
  for (size_t i = 0; i < layers.size(); ++i) {
    const PeerLayer& l = layers[i];
    const std::string header = "P7\nWIDTH " + std::to_string(l.width) + "\nHEIGHT " + std::to_string(l.height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const std::string path =
        scratch.Write("layer" + std::to_string(i) + ".pam", Cat(Bytes(header.begin(), header.end()), l.rgba));
    char geometry[32];
    std::snprintf(geometry, sizeof geometry, "%+d%+d", l.left, l.top);
    command += " " + path + " -geometry " + geometry + " -composite";
  }
  const std::string out = (scratch.Path() / "out.png").string();
  command += " PNG32:" + out;
  EXPECT_EQ(testing::RunShell(command), 0) << command;
  return testing::ReadPng(out);
}

// A deflated colour layer that covers the canvas is inflated a row of each
// channel at a time: it needs no working memory for whole planes (768 KiB
// here, over the limit), while the other compressions still read planes and
// are refused under the same limit.
TEST(PaintshopPro, AWholeDeflatedLayerNeedsNoPlanes) {
  PSP p;
  p.width = 512, p.height = 512;
  Bytes red(512 * 512), green(red.size()), blue(red.size());
  for (size_t i = 0; i < red.size(); ++i) {
    red[i] = static_cast<uint8_t>(i % 512 / 2);
    green[i] = static_cast<uint8_t>(i / 512 / 2);
    blue[i] = static_cast<uint8_t>(i % 7);
  }
  p.layers = {RGBLayer(red, green, blue)};
  TReaderLimits limits;
  limits.maxWorkingBytes = uint64_t{256} << 10;
  TScopedReaderLimits scoped(limits);
  for (uint16_t compression : {2, 0}) {
    SCOPED_TRACE(compression);
    p.compression = compression;
    TPSPGraphic g;
    if (compression != 2) {
      EXPECT_NE(LoadResult<TPSPGraphic>(p.Build()).find("working memory"), std::string::npos);
      continue;
    }
    LoadBytes(g, p.Build());
    for (int32_t y : {0, 1, 255, 511}) {
      const size_t at = static_cast<size_t>(y) * 512;
      EXPECT_EQ(testing::RowBytes(g, y, 6), (Bytes{blue[at], green[at], red[at], blue[at + 1], green[at + 1],
                                                   red[at + 1]}))
          << y;
    }
  }
}

TEST(PaintshopPro, VisibleRasterLayersAreLaidOverEachOther) {
  // Layers of every kind of placement, described once, built into files of
  // two versions and three compressions, and laid by the peer.
  struct Planned {
    Rect rect;
    uint8_t opacity = 255;
    bool visible = true;
    bool transparency = false;  // a transparency channel of varied values
    Rect mask;                  // a mask of varied values
    uint8_t seed = 0;
  };
  struct Case {
    std::string name;
    uint32_t width, height;
    std::vector<Planned> layers;
  };
  const Rect whole{0, 0, 5, 4};
  const Case cases[] = {
      {"a layer with opacity at an offset", 5, 4, {{whole, 255, true, false, {}, 1}, {{1, 1, 3, 3}, 128, true, false, {}, 2}}},
      {"a layer larger than the canvas and beyond its corner", 5, 4,
       {{whole, 255, true, false, {}, 3}, {{-2, -1, 6, 6}, 255, true, true, {}, 4}}},
      {"hidden layers; uncovered canvas stays transparent", 5, 4,
       {{{2, 1, 4, 3}, 200, true, true, {}, 5}, {whole, 255, false, false, {}, 6}, {{0, 0, 1, 3}, 255, true, false, {}, 7},
        {{3, 2, 9, 9}, 90, true, false, {}, 8}}},
      {"a masked layer", 5, 4, {{whole, 255, true, false, {}, 9}, {whole, 255, true, true, {1, -1, 4, 3}, 10}}},
  };
  auto value = [](int x, int y, int k, uint8_t seed) { return static_cast<uint8_t>(x * 37 + y * 71 + k * 13 + seed * 29); };
  for (const Case& c : cases) {
    std::vector<Layer> layers;
    std::vector<PeerLayer> peer;
    for (const Planned& plan : c.layers) {
      const int w = plan.rect.right - plan.rect.left, h = plan.rect.bottom - plan.rect.top;
      Layer layer;
      layer.rect = plan.rect, layer.opacity = plan.opacity, layer.visible = plan.visible, layer.mask = plan.mask;
      Bytes planes[5];
      PeerLayer p{plan.rect.left, plan.rect.top, w, h, {}};
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          for (int k = 0; k < 4; ++k) planes[k].push_back(value(x, y, k, plan.seed));
          unsigned alpha = plan.opacity;
          if (plan.transparency) alpha = alpha * planes[3].back() / 255;
          const int mx = plan.rect.left + x - plan.mask.left, my = plan.rect.top + y - plan.mask.top;
          const int mw = plan.mask.right - plan.mask.left, mh = plan.mask.bottom - plan.mask.top;
          if (mw > 0 && mx >= 0 && my >= 0 && mx < mw && my < mh) alpha = alpha * value(mx, my, 5, plan.seed) / 255;
          p.rgba = Cat(p.rgba, {planes[0].back(), planes[1].back(), planes[2].back(), static_cast<uint8_t>(alpha)});
        }
      for (int k = 0; k < 3; ++k) layer.channels.push_back({static_cast<uint16_t>(k + 1), planes[k], 0});
      if (plan.transparency) layer.channels.push_back({0, planes[3], 1});
      if (plan.mask.right > plan.mask.left) {
        for (int y = 0; y < plan.mask.bottom - plan.mask.top; ++y)
          for (int x = 0; x < plan.mask.right - plan.mask.left; ++x) planes[4].push_back(value(x, y, 5, plan.seed));
        layer.channels.push_back({0, planes[4], 2});
      }
      layers.push_back(layer);
      if (plan.visible) peer.push_back(p);
    }
    const testing::RgbaImage expected =
        PeerComposite(static_cast<int>(c.width), static_cast<int>(c.height), peer);
    for (uint16_t version : {3, 5})
      for (uint16_t compression : {0, 1, 2}) {
        PSP file;
        file.version = version, file.compression = compression, file.width = c.width, file.height = c.height;
        file.layers = layers;
        TPSPGraphic g;
        LoadBytes(g, file.Build());
        const std::string what = c.name + ", version " + std::to_string(version) + ", compression " +
                                 std::to_string(compression);
        EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf32bit) << what;
        const testing::ImageDifference d = testing::Compare(testing::ToRgba(g), expected, true);
        EXPECT_TRUE(d.sameSize) << what;
        EXPECT_LE(d.maxChannelDifference, 1) << what;
      }
  }
}

// The blocks of a file as the test sees them, for finding the stored
// composite picture.
struct StoredPicture {
  std::map<uint16_t, Bytes> planes;  // by channel type: 1 red, 2 green, 3 blue, 0 transparency
  size_t bankOffset = 0;             // where the composite image bank block starts
};

// The full-size composite picture a file stores beside its layers: its
// planes, deflated, in the composite image bank.
StoredPicture StoredComposite(const Bytes& d, uint32_t width, uint32_t height) {
  auto le16 = [&](size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); };
  auto le32 = [&](size_t at) { return uint32_t{le16(at)} | uint32_t{le16(at + 2)} << 16; };
  for (size_t pos = 36; pos + 10 <= d.size() && d[pos] == '~'; pos += 10 + le32(pos + 6)) {
    if (le16(pos + 4) != 16) continue;
    const size_t end = pos + 10 + le32(pos + 6);
    bool fullSize = false;
    for (size_t sub = pos + 10 + le32(pos + 10); sub < end; sub += 10 + le32(sub + 6)) {
      if (le16(sub + 4) == 17) fullSize = le32(sub + 14) == width && le32(sub + 18) == height;
      if (le16(sub + 4) != 9 || !fullSize) continue;
      StoredPicture picture;
      picture.bankOffset = pos;
      size_t channel = sub + 10 + le32(sub + 10);
      for (uint16_t i = 0; i < le16(sub + 16); ++i, channel += 10 + le32(channel + 6)) {
        const size_t fields = channel + 10;
        Bytes plane(size_t{width} * height);
        uLongf size = plane.size();
        uncompress(plane.data(), &size, &d[fields + 16], le32(fields + 4));
        picture.planes[le16(fields + 14)] = plane;
      }
      return picture;
    }
  }
  return {};
}

testing::RgbaImage PictureOf(const StoredPicture& picture, int width, int height) {
  testing::RgbaImage image{width, height, {}};
  for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i)
    image.pixels.insert(image.pixels.end(),
                        {picture.planes.at(1)[i], picture.planes.at(2)[i], picture.planes.at(3)[i],
                         picture.planes.count(0) ? picture.planes.at(0)[i] : uint8_t{255}});
  return image;
}

TEST(PaintshopPro, SampleFilesShowTheirStoredComposite) {
  // No peer reads these files; each stores its own composite picture, which
  // the test takes out with zlib alone. The loaded picture is that one, and
  // where the layers hold raster pictures only, laying the visible layers
  // over each other (with the composite hidden) gives the same picture.
  struct Case {
    std::string file;
    int width, height;
    double layersAgree;  // the least share of pixels where the layers laid give the composite
  };
  const Case cases[] = {
      // Raster layers only, some with opacity, offset and transparent.
      {"CurveMethods.pspimage", 20, 45, 1},
      // Groups, masks and adjustment layers, which laying raster layers
      // leaves out; the rest must agree.
      {"AllButtons.pspimage", 48, 48, 0.85},
      // Vector layers: what they draw is not in the raster layers.
      {"Calibration.pspimage", 409, 194, 0.9},
      {"CalibrationInterpolation.pspimage", 409, 194, 0.95},
      {"DrizzleTheory.pspimage", 500, 500, 0.45},
      {"MaskStarShapes.pspimage", 100, 92, 0.8},
      {"Mosaique.pspimage", 200, 200, 0.85},
  };
  for (const Case& c : cases) {
    const std::string path = testing::SamplePath("psp/" + c.file);
    const Bytes bytes = ReadFileBytes(path);
    const StoredPicture stored =
        StoredComposite(bytes, static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height));
    ASSERT_EQ(stored.planes.count(1) + stored.planes.count(2) + stored.planes.count(3), 3u) << c.file;
    const testing::RgbaImage expected = PictureOf(stored, c.width, c.height);

    TPSPGraphic g;
    TFileStream stream(path, fmOpenRead);
    ASSERT_TRUE(TPSPGraphic::RecognizesStream(stream)) << c.file;
    g.LoadFromStream(stream);
    const testing::ImageDifference d = testing::Compare(testing::ToRgba(g), expected, true);
    EXPECT_TRUE(d.sameSize) << c.file;
    EXPECT_EQ(d.maxChannelDifference, 0) << c.file;

    // The composite image bank made a block of no known type: the layers.
    Bytes hidden = bytes;
    hidden[stored.bankOffset + 4] = 0xFF;
    TPSPGraphic layers;
    LoadBytes(layers, hidden);
    const testing::RgbaImage laid = testing::ToRgba(layers);
    ASSERT_EQ(laid.pixels.size(), expected.pixels.size()) << c.file;
    size_t agreeing = 0;
    for (size_t i = 0; i < laid.pixels.size(); i += 4) {
      int most = 0;
      for (size_t k = 0; k < 4; ++k) most = std::max(most, std::abs(laid.pixels[i + k] - expected.pixels[i + k]));
      if (most <= 1) ++agreeing;
    }
    const double share = static_cast<double>(agreeing) / static_cast<double>(laid.pixels.size() / 4);
    EXPECT_GE(share, c.layersAgree) << c.file;
  }
}

TEST(PaintshopPro, AFileWithoutAStoredCompositeShowsItsLayer) {
  // A later version: the layer information is followed by a block of its
  // own before the channels. Its one layer is white, as the file's JPEG
  // thumbnail shows.
  TPSPGraphic g;
  LoadBytes(g, ReadFileBytes(testing::SamplePath("psp/exiftool_v10_8x8.psp")));
  ASSERT_EQ(g.Width(), 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(g.GetPixel(x, y), (TRGBA{255, 255, 255, 255})) << x << "," << y;
}

}  // namespace
}  // namespace zembo
