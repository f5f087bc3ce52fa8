// TIFF files of every sample depth, alpha kind, byte order and layout, made
// at test time by the peer tools from one small picture and compared with
// the peers' own decodes of the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/tiff.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "support/load.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/scratch_directory.h"
#include "support/tiff_writer.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::TiffWriter;
using testing::tShort;

// How the reference decode is made.
enum class Oracle { kMagick, kLibtiff };

struct PeerCase {
  std::string name;     // the file, also the case's name
  std::string command;  // makes $OUT from src.png (grey.png: a grey ramp)
  Oracle oracle;
  int tolerance;        // most a channel may differ from the reference
  bool compareAlpha;
  bool alpha;           // whether the picture must come out with alpha
  // Where the reference decodes another file of the same pixels (made as
  // $REF, with the peer's decoder reading it right): none when empty.
  std::string reference = "";
};

constexpr const char* kMagick = "/usr/bin/convert";

class TIFFPeerSamples : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<testing::ScratchDirectory>("zembo-tiff-samples");
    ASSERT_FALSE(scratch_->Path().empty());
    ASSERT_EQ(Run("/usr/bin/python3 " + testing::FixturePath("tiff_samples/source_picture.py") + " src.png"), 0);
    ASSERT_EQ(Run(std::string(kMagick) + " -size 37x23 gradient:black-white -depth 8 grey.png"), 0);
  }
  static void TearDownTestSuite() { scratch_.reset(); }

  static int Run(const std::string& command) {
    return testing::RunShell("cd '" + scratch_->Path().string() + "' && " + command + " >/dev/null 2>&1");
  }
  static std::string Path(const std::string& name) { return (scratch_->Path() / name).string(); }

  // Makes the case's file and its reference decode, loads the file and
  // compares; the file's name goes into every failure.
  static void Check(const PeerCase& c) {
    SCOPED_TRACE(c.name + ": " + c.command);
    const std::string file = c.name + ".tif";
    std::string command = c.command;
    const std::string referenceFile = c.reference.empty() ? file : c.name + ".same.tif";
    auto substitute = [&](std::string text) {
      for (size_t at; (at = text.find("$OUT")) != std::string::npos;) text.replace(at, 4, file);
      for (size_t at; (at = text.find("$REF")) != std::string::npos;) text.replace(at, 4, referenceFile);
      return text;
    };
    // The writers warn about tags of their own; the file is what counts.
    if (!c.reference.empty()) Run(substitute(c.reference));
    Run(substitute(command));
    const std::string reference = c.name + ".ref.png";
    if (c.oracle == Oracle::kMagick)
      ASSERT_EQ(Run(std::string(kMagick) + " " + referenceFile + " -depth 8 png32:" + reference), 0);
    else
      ASSERT_EQ(Run("tiff2rgba " + file + " " + c.name + ".rgba.tif && " + kMagick + " " + c.name +
                    ".rgba.tif -depth 8 png32:" + reference),
                0);
    TTIFFGraphic graphic;
    TFileStream stream(Path(file), fmOpenRead);
    ASSERT_TRUE(TTIFFGraphic::RecognizesStream(stream));
    try {
      graphic.LoadFromStream(stream);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
      return;
    }
    EXPECT_EQ(graphic.HasAlpha(), c.alpha);
    testing::RgbaImage ours = testing::ToRgba(graphic);
    testing::RgbaImage theirs = testing::ReadPng(Path(reference));
    if (c.compareAlpha) {
      ours = Visible(ours);
      theirs = Visible(theirs);
    }
    const testing::ImageDifference d = testing::Compare(ours, theirs, c.compareAlpha);
    EXPECT_TRUE(d.sameSize);
    EXPECT_LE(d.maxChannelDifference, c.tolerance) << "mean " << d.meanDifference;
  }

  // Colours under alpha 0 are not seen, and the decoders disagree on them.
  static testing::RgbaImage Visible(testing::RgbaImage image) {
    for (size_t i = 0; i < image.pixels.size(); i += 4)
      if (image.pixels[i + 3] == 0) image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = 0;
    return image;
  }

  static std::unique_ptr<testing::ScratchDirectory> scratch_;
};

std::unique_ptr<testing::ScratchDirectory> TIFFPeerSamples::scratch_;

std::string Magick(const std::string& options) { return std::string(kMagick) + " src.png " + options + " $OUT"; }

// Depths that hold 8-bit values exactly come out exact; the others the
// reference rounds twice (to its 16-bit quantum, then to 8 bits) where we
// round once, so they may differ by 1.
int DepthTolerance(int bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 ? 0 : 1; }

// Grey, grey with alpha and RGB with and without alpha at every depth from
// 1 to 16 bits; the byte order, strips or tiles, chunky or planar and the
// compression change from depth to depth so that each shows in both forms.
TEST_F(TIFFPeerSamples, EveryDepthOfGreyAndRGBWithAndWithoutAlpha) {
  std::vector<PeerCase> cases;
  for (int bits = 1; bits <= 16; ++bits) {
    const std::string depth = " -depth " + std::to_string(bits);
    const std::string order = bits % 2 ? " -endian MSB" : " -endian LSB";
    // Tiles are cut by the library's own copier from strips the reference
    // reads (its writer misplaces samples in tiles of odd depths with alpha).
    const bool tiled = bits % 3 == 0;
    const std::string planes = bits % 4 == 1 && !tiled ? " -interlace Plane" : "";
    const std::string compress = bits % 2 ? " -compress lzw" : " -compress none";
    const std::string n = std::to_string(bits);
    const int t = DepthTolerance(bits);
    auto add = [&](const std::string& name, const std::string& options, bool compareAlpha, bool alpha, int tolerance) {
      if (tiled)
        cases.push_back({name, "tiffcp -t -w 16 -l 16 $REF $OUT", Oracle::kMagick, tolerance, compareAlpha, alpha,
                         std::string(kMagick) + " src.png " + options + " $REF"});
      else
        cases.push_back({name, Magick(options), Oracle::kMagick, tolerance, compareAlpha, alpha});
    };
    add("grey" + n, "-alpha off -colorspace gray" + depth + order + compress, true, false, t);
    add("rgb" + n, "-alpha off" + depth + order + planes + compress, true, false, t);
    add("rgba" + n, depth + order + planes + compress, true, true, t);
    // The reference inverts grey at 1 bit and alpha at 10 and 12 bits of its
    // own grey-with-alpha files (the samples say otherwise): left out. At 16
    // bits grey with alpha takes the rounding path of the other depths.
    if (bits > 1 && bits != 10 && bits != 12)
      add("greyalpha" + n, "-colorspace gray" + depth + order + compress, true, true, std::max(t, bits == 16 ? 1 : 0));
  }
  for (const PeerCase& c : cases) Check(c);
}

TEST_F(TIFFPeerSamples, AlphaKindsPalettesAndWideSamples) {
  const std::vector<PeerCase> cases = {
      // Premultiplied colours are divided out; 1 for the rounding of the division.
      {"associated8", Magick("-depth 8 -define tiff:alpha=associated -compress none"), Oracle::kMagick, 1, true, true},
      {"associated16", Magick("-depth 16 -define tiff:alpha=associated -endian MSB -compress lzw"), Oracle::kMagick, 1,
       true, true},
      {"associated5", Magick("-depth 5 -define tiff:alpha=associated -compress none"), Oracle::kMagick, 1, true, true},
      {"unassociated8", Magick("-depth 8 -define tiff:alpha=unassociated -compress none"), Oracle::kMagick, 0, true,
       true},
      // A sample of no stated meaning is dropped (the reference takes it as alpha).
      {"unspecified8", Magick("-depth 8 -define tiff:alpha=unspecified -compress none"), Oracle::kMagick, 0, false,
       false},
      {"palette8", Magick("-alpha off -type Palette -compress none"), Oracle::kMagick, 0, true, false},
      {"palette4", Magick("-alpha off -colors 16 -type Palette -depth 4 -compress lzw"), Oracle::kMagick, 0, true, false},
      {"palette2", Magick("-alpha off -colors 4 -type Palette -depth 2 -compress none"), Oracle::kMagick, 0, true, false},
      {"palettealpha", Magick("-type PaletteAlpha -compress none"), Oracle::kMagick, 0, true, true},
      {"palettealphaMSB", Magick("-type PaletteAlpha -endian MSB -compress lzw"), Oracle::kMagick, 0, true, true},
      // The reference misreads 24-bit integers: it decodes the 8-bit file the
      // 24-bit one was widened from exactly (v × 65793).
      {"rgb24", Magick("-alpha off -depth 24 -compress none"), Oracle::kMagick, 0, true, false,
       std::string(kMagick) + " src.png -alpha off -depth 8 -compress none $REF"},
      {"rgba32", Magick("-depth 32 -endian MSB -compress none"), Oracle::kMagick, 0, true, true},
      {"rgb32predictor", Magick("-alpha off -depth 32 -compress lzw -define tiff:predictor=2"), Oracle::kMagick, 0, true,
       false},
      {"grey16predictor", Magick("-alpha off -colorspace gray -depth 16 -compress zip -define tiff:predictor=2"),
       Oracle::kMagick, 1, true, false},
      {"float16", Magick("-define quantum:format=floating-point -depth 16 -compress none"), Oracle::kMagick, 1, true,
       true},
      {"float32", Magick("-define quantum:format=floating-point -depth 32 -endian MSB -compress none"), Oracle::kMagick,
       0, true, true},
      {"float64", Magick("-define quantum:format=floating-point -depth 64 -compress none"), Oracle::kMagick, 0, true,
       true},
      {"float32predictor3", Magick("-define quantum:format=floating-point -depth 32 -compress lzw -define tiff:predictor=3"),
       Oracle::kMagick, 0, true, true},
      {"float32tiles", Magick("-alpha off -define quantum:format=floating-point -depth 32 -define "
                              "tiff:tile-geometry=16x16 -interlace Plane -compress zip"),
       Oracle::kMagick, 0, true, false},
      // CMYK to RGB rounds its own way in each decoder.
      {"cmyk8", Magick("-alpha off -colorspace cmyk -compress none"), Oracle::kMagick, 1, true, false},
      {"cmyk16", Magick("-alpha off -colorspace cmyk -depth 16 -endian MSB -compress lzw"), Oracle::kMagick, 1, true,
       false},
      {"cmyka8", Magick("-colorspace cmyk -compress none"), Oracle::kMagick, 1, true, true},
      // Two roundings of 12-bit inks before the conversion.
      {"cmyk12", Magick("-alpha off -colorspace cmyk -depth 12 -compress none"), Oracle::kMagick, 2, true, false},
      // GraphicsMagick stores its alpha as an extra sample of no stated
      // meaning, which is dropped (the reference shows it as alpha).
      {"gmrgb12", "gm convert src.png -depth 12 -compress LZW $OUT", Oracle::kMagick, 1, false, false},
      {"gmgrey", "gm convert src.png -colorspace gray -compress None $OUT", Oracle::kMagick, 0, false, false},
  };
  for (const PeerCase& c : cases) Check(c);
}

// The modes Pillow writes, through its own encoder and through the
// compressions libtiff gives it.
TEST_F(TIFFPeerSamples, PillowModes) {
  std::vector<PeerCase> cases;
  const std::vector<std::pair<std::string, std::string>> modes = {
      {"1", "convert('L').convert('1')"}, {"L", "convert('L')"},          {"LA", "convert('LA')"},
      {"P", "convert('RGB').convert('P')"}, {"RGB", "convert('RGB')"},    {"RGBA", "convert('RGBA')"},
      {"I16", "convert('L').point(lambda v: v * 257, 'I').convert('I;16')"},
      {"F", "convert('L').point(lambda v: v / 255.0, 'F')"},
      {"CMYK", "convert('CMYK')"},          {"YCbCr", "convert('RGB').convert('YCbCr')"},
  };
  for (const auto& [mode, conversion] : modes) {
    for (const char* compression : {"raw", "tiff_lzw", "tiff_adobe_deflate", "packbits"}) {
      const std::string name = "pillow_" + mode + "_" + compression;
      const std::string script = "from PIL import Image; Image.open('src.png')." + conversion + ".save('" + name +
                                 ".tif', compression='" + compression + "')";
      const bool alpha = mode == "LA" || mode == "RGBA";
      // Pillow's own float pictures hold values above 1 nowhere here; its
      // CMYK and YCbCr conversions are undone by each decoder in its own rounding.
      const int tolerance = mode == "CMYK" || mode == "YCbCr" || mode == "F" ? 1 : 0;
      cases.push_back({name, "/usr/bin/python3 -c \"" + script + "\"", Oracle::kMagick, tolerance, true, alpha});
    }
  }
  for (const PeerCase& c : cases) Check(c);
}

// Subsampled YCbCr without JPEG: every factor the format allows, sizes that
// are not whole data units, uncompressed and deflated, against libtiff's
// conversion (which applies the same black and white levels).
TEST_F(TIFFPeerSamples, SubsampledYCbCr) {
  std::vector<PeerCase> cases;
  const std::string writer = "/usr/bin/python3 " + testing::FixturePath("tiff_samples/subsampled_ycbcr.py");
  for (const auto& [h, v] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, 2}, {4, 1}, {4, 2}, {4, 4}}) {
    for (int compression : {1, 8}) {
      const std::string name =
          "ycbcr" + std::to_string(h) + "x" + std::to_string(v) + (compression == 8 ? "deflate" : "");
      cases.push_back({name, writer + " $OUT " + std::to_string(h) + " " + std::to_string(v) + " " +
                                 std::to_string(compression),
                       Oracle::kLibtiff, 1, false, false});
    }
  }
  for (const PeerCase& c : cases) Check(c);
}

// CIE L*a*b* into sRGB: greys exactly as the reference shows them (an L* of
// 50 is 119, not the 47 of linear light); colours within the rounding of
// 8-bit a* and b* that the reference reads on its own scale.
TEST_F(TIFFPeerSamples, LabThroughTheSRGBCurve) {
  Check({"labgrey", std::string(kMagick) + " grey.png -colorspace Lab -compress none $OUT", Oracle::kMagick, 0, true,
         false});
  Check({"labgrey16", std::string(kMagick) + " grey.png -colorspace Lab -depth 16 -compress lzw $OUT", Oracle::kMagick,
         1, true, false});
  TTIFFGraphic graphic;
  TiffWriter w;
  w.Picture(1, 1, 3, 8, 8).Blocks({{128, 0, 0}});  // L* 128 / 2.55 = 50.2, a* = b* = 0
  testing::LoadBytes(graphic, w.Build());
  EXPECT_EQ(testing::RowBytes(graphic, 0, 3), (Bytes{119, 119, 119}));
}

// What nothing reads is refused by name, never loaded as a wrong picture.
TEST(TIFFSampleRefusals, NameWhatIsMissing) {
  struct Case {
    const char* name;
    std::function<void(TiffWriter&)> tags;
    std::string error;
  };
  const std::string prefix = "EInvalidGraphic: Cannot load image. ";
  const Case cases[] = {
      {"signed", [](TiffWriter& w) { w.Picture(2, 1, 1, 8, 1).Short(339, 2); },
       prefix + "TIFF files with signed integer samples are not supported."},
      {"complex", [](TiffWriter& w) { w.Picture(2, 1, 1, 32, 1).Short(339, 6); },
       prefix + "TIFF files with complex samples are not supported."},
      {"8-bit float", [](TiffWriter& w) { w.Picture(2, 1, 1, 8, 1).Short(339, 3); },
       prefix + "TIFF files with 8-bit floating-point samples are not supported."},
      {"48-bit integer", [](TiffWriter& w) { w.Picture(2, 1, 1, 48, 1); },
       prefix + "TIFF files with 48-bit samples are not supported."},
      {"transparency mask", [](TiffWriter& w) { w.Picture(2, 1, 1, 1, 4); },
       prefix + "TIFF files with photometric interpretation 4 are not supported."},
      {"predictor on 12 bits", [](TiffWriter& w) { w.Picture(2, 1, 1, 12, 1, 8).Short(317, 2); },
       prefix + "TIFF files with the horizontal predictor on 12-bit samples are not supported."},
      {"12-bit YCbCr", [](TiffWriter& w) { w.Picture(2, 1, 3, 12, 6).Tag(530, tShort, {1, 1}); },
       prefix + "TIFF files with 12-bit YCbCr samples are not supported."},
      {"subsampling 3", [](TiffWriter& w) { w.Picture(2, 1, 3, 8, 6).Tag(530, tShort, {3, 1}); },
       prefix + "TIFF YCbCr subsampling 3 x 1 is not supported."},
      {"24-bit palette", [](TiffWriter& w) { w.Picture(2, 1, 1, 24, 3); },
       prefix + "TIFF palette files with 24-bit indices are not supported."},
  };
  for (const Case& c : cases) {
    TiffWriter w;
    c.tags(w);
    w.Blocks({Bytes(64, 0)});
    EXPECT_EQ(testing::LoadError<TTIFFGraphic>(w.Build()), c.error) << c.name;
  }
}

// 16-bit indices into a map of 65536 colours: every index reaches its own
// entry, and one past the map's entries is black rather than a read beyond it.
TEST(TIFFSampleRefusals, SixteenBitPalettesLookUpEveryEntry) {
  std::vector<uint32_t> map(3 * 65536, 0);
  map[40000] = 0xFFFF;                  // red of entry 40000
  map[65536 + 65535] = 0x8080;          // green of entry 65535
  for (bool big : {false, true}) {
    TiffWriter w(big);
    w.Picture(3, 1, 1, 16, 3).Tag(320, tShort, map);
    Bytes row;
    for (uint32_t index : {40000u, 65535u, 7u}) {
      if (big) {
        row.push_back(static_cast<uint8_t>(index >> 8));
        row.push_back(static_cast<uint8_t>(index));
      } else {
        row.push_back(static_cast<uint8_t>(index));
        row.push_back(static_cast<uint8_t>(index >> 8));
      }
    }
    w.Blocks({row});
    TTIFFGraphic graphic;
    testing::LoadBytes(graphic, w.Build());
    EXPECT_EQ(testing::RowBytes(graphic, 0, 9), (Bytes{0, 0, 255, 0, 128, 0, 0, 0, 0})) << big;
  }
  // A map of 4 colours and indices up to 65535.
  TiffWriter w;
  w.Picture(2, 1, 1, 16, 3).Tag(320, tShort, std::vector<uint32_t>(12, 0xFFFF)).Blocks({{3, 0, 4, 0}});
  TTIFFGraphic graphic;
  testing::LoadBytes(graphic, w.Build());
  EXPECT_EQ(testing::RowBytes(graphic, 0, 6), (Bytes{255, 255, 255, 0, 0, 0}));
}

// 24-bit floats (a sign, 7 bits of exponent, 16 of mantissa), which no peer
// here writes: 0.5, 1.0 and a value above 1 clamped to white.
TEST(TIFFSampleRefusals, TwentyFourBitFloats) {
  TiffWriter w;
  w.Picture(3, 1, 1, 24, 1).Short(339, 3).Blocks({{0x00, 0x00, 0x3E, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x41}});
  TTIFFGraphic graphic;
  testing::LoadBytes(graphic, w.Build());
  EXPECT_EQ(testing::RowBytes(graphic, 0, 3), (Bytes{128, 255, 255}));
}

// Black and white levels of YCbCr are numbers from the file: levels that
// stretch a step beyond any integer, or that are not numbers at all, clamp
// rather than overflow the conversion.
TEST(TIFFSampleRefusals, YCbCrLevelsOutOfRange) {
  // FLOAT bits of 1e-30, infinity, not a number, 128 and 255.
  const uint32_t tiny = 0x0DA24260, infinity = 0x7F800000, nan = 0x7FC00000, f128 = 0x43000000, f255 = 0x437F0000;
  const struct {
    const char* name;
    std::vector<uint32_t> levels;
    Bytes row;  // blue, green, red of both pixels
  } cases[] = {
      {"white a hair above black", {0, tiny, f128, f255, f128, f255}, {0, 0, 0, 255, 255, 255}},
      {"infinite white", {0, infinity, f128, f255, f128, f255}, {0, 0, 0, 0, 0, 0}},
      {"not a number", {nan, nan, nan, nan, nan, nan}, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TiffWriter w;
    // Two pixels of one 2 x 1 unit: luma 0 and 10, chroma 128.
    w.Picture(2, 1, 3, 8, 6).Tag(530, tShort, {2, 1}).Tag(532, testing::tFloat, c.levels).Blocks({{0, 10, 128, 128}});
    TTIFFGraphic graphic;
    testing::LoadBytes(graphic, w.Build());
    EXPECT_EQ(testing::RowBytes(graphic, 0, 6), c.row) << c.name;
  }
}

}  // namespace
}  // namespace zembo
