/*
 * Exercises TRLAGraphic on files that the RLA helpers build from an RLALayout and per-scanline
 * channel values, and on sample files. It checks recognition by revision and channel space, and
 * the properties the header yields. It also covers decoding of 8-, 10- and 16-bit channels, with
 * or without a matte, into bottom-up or top-down rows, and channels that end early. The gamma text
 * is checked for when it switches on a gamma table and for being read with a point under a comma
 * locale, which CommaLocale installs and restores. Damaged files must end with their exact
 * messages.
 */
#include "formats/rla.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <string>
#include <vector>

#include "color/color_manager.h"
#include "graphic/format_registry.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/format_files.h"
#include "support/load.h"
#include "support/units_fixture.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::LoadBytes;
using testing::LoadResult;
using testing::Put16BE;
using testing::Put32BE;
using testing::RowBytes;

using Layout = testing::RLALayout;
using testing::RLAChannelBytes;
using testing::RLAFile;
using testing::RLAHeader;
using testing::RLAPackChannel;

TEST(RLA, ContentTestLooksAtRevisionAndChannelSpace) {
  struct Case {
    uint16_t revision;
    std::string space;
    bool recognized;
  };
  // Only revision 0xFFFE is claimed, and the channel space must be rgb in any letter case, or xyz;
  // rgba, an empty space and revision 0xFFFF are refused.
  const Case cases[] = {{0xFFFE, "rgb", true}, {0xFFFE, "RGB", true}, {0xFFFE, "xyz", true},
                        {0xFFFE, "rgba", false}, {0xFFFE, "", false},  {0xFFFF, "rgb", false}};
  for (const Case& c : cases) {
    Layout l;
    l.revision = c.revision, l.space = c.space;
    // Two leading bytes and one byte after the header put the header at position 2 with data
    // beyond it; the check must start there and return there.
    TMemoryStream stream(Cat(Bytes{1, 2}, Cat(RLAHeader(l), {0})));
    stream.SetPosition(2);
    EXPECT_EQ(TRLAGraphic::RecognizesStream(stream), c.recognized) << c.space << " " << c.revision;
    EXPECT_EQ(stream.Position(), 2);
  }
  TMemoryStream headerOnly(RLAHeader(Layout{}));  // more than 740 bytes must remain
  EXPECT_FALSE(TRLAGraphic::RecognizesStream(headerOnly));
}

TEST(RLA, HeaderDescribesSizeRowOrderAndSamples) {
  Layout l;
  // Width is right − left + 1, so −5 to 4 gives 10; bottom 0 to top 99 gives 100 rows, and a
  // bottom below the top means the first scanline is the bottom row. One matte makes RGBA: 4
  // samples of 8 bits, 32 bits a pixel.
  l.left = -5, l.right = 4, l.bottom = 0, l.top = 99, l.matteChannels = 1, l.space = "RGB";
  TRLAGraphic g;
  TMemoryStream stream(RLAHeader(l));
  ASSERT_TRUE(g.ParseImageProperties(stream, 0));
  const TImageProperties& p = g.ImageProperties();
  EXPECT_EQ(p.PixelWidth, 10u);
  EXPECT_EQ(p.PixelHeight, 100u);
  EXPECT_TRUE(p.RowsBottomUp);
  EXPECT_EQ(p.Scheme, TSampleScheme::ssRGBA);
  EXPECT_EQ(p.SampleCount, 4);
  EXPECT_EQ(p.PixelBits, 32);
  EXPECT_EQ(p.Flags, ifBigEndian);
  EXPECT_EQ(p.CompressionKind, TCompressionKind::ckRunLength);

  // Swapping bottom and top keeps the height at 100 but makes the rows top-down; 3 samples of 16
  // bits give 48 bits.
  l.bottom = 99, l.top = 0, l.matteChannels = 2, l.bits = 16;  // two mattes are no alpha sample
  TMemoryStream topDown(RLAHeader(l));
  ASSERT_TRUE(g.ParseImageProperties(topDown, 0));
  EXPECT_EQ(p.PixelHeight, 100u);
  EXPECT_FALSE(p.RowsBottomUp);
  EXPECT_EQ(p.SampleCount, 3);
  EXPECT_EQ(p.PixelBits, 48);

  l.space = "xyz";
  TMemoryStream xyz(RLAHeader(l));
  // An xyz space is recognised by content but yields no properties here; loading such a file gives
  // an empty picture.
  EXPECT_FALSE(g.ParseImageProperties(xyz, 0));
}

TEST(RLA, VariantsDecodeToTheirBitmapRows) {
  const std::vector<uint16_t> red{10, 20}, green{30, 40}, blue{50, 60};
  struct Case {
    std::string name;
    Layout layout;
    std::vector<std::vector<std::vector<uint16_t>>> rows;  // file order
    TPixelFormat format;
    Bytes top, bottom;  // the bitmap's rows
  };
  // Starts from a default layout with top 1, so each case has two scanlines, and lets the case
  // change the rest.
  auto layout = [](auto change) {
    Layout l;
    l.top = 1;  // two rows, bottom-up
    change(l);
    return l;
  };
  // Rows give each channel's values per column in file order (red, green, blue, then matte);
  // bitmap rows are blue, green, red and alpha. In the first case the first scanline, red 10 and
  // 20, lands in the bottom row as 50, 30, 10 and 60, 40, 20.
  const Case cases[] = {
      {"8 bits, bottom-up: the first scanline is the bottom row", layout([](Layout&) {}),
       {{red, green, blue}, {{1, 2}, {3, 4}, {5, 6}}}, TPixelFormat::pf24bit,
       {5, 3, 1, 6, 4, 2}, {50, 30, 10, 60, 40, 20}},
      {"8 bits, top-down window", layout([](Layout& l) { l.bottom = 1, l.top = 0; }),
       {{red, green, blue}, {{1, 2}, {3, 4}, {5, 6}}}, TPixelFormat::pf24bit,
       {50, 30, 10, 60, 40, 20}, {5, 3, 1, 6, 4, 2}},
      {"matte channel as alpha", layout([](Layout& l) { l.matteChannels = 1; }),
       {{red, green, blue, {255, 0}}, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}}, TPixelFormat::pf32bit,
       {5, 3, 1, 7, 6, 4, 2, 8}, {50, 30, 10, 255, 60, 40, 20, 0}},
      // v × 255 div 65535: 0x807F is 127 where its high byte alone would be 128.
      {"16 bits, high bytes then low bytes", layout([](Layout& l) { l.bits = 16; }),
       {{{0xFFFF, 0x807F}, {0x8080, 0x0101}, {0x0000, 0x00FF}}, {{0, 0}, {0, 0}, {0, 0}}}, TPixelFormat::pf24bit,
       {0, 0, 0, 0, 0, 0}, {0, 128, 255, 0, 1, 127}},
      {"16 bits with a 16-bit matte", layout([](Layout& l) { l.bits = 16, l.matteChannels = 1; }),
       {{{0xFFFF, 0}, {0, 0}, {0, 0}, {0x8080, 0xFFFF}}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, TPixelFormat::pf32bit,
       {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 255, 128, 0, 0, 0, 255}},
      // 10 bits stretched over 16: 1023 is white, 512 lands at 127.
      {"10 bits", layout([](Layout& l) { l.bits = 10; }),
       {{{1023, 512}, {0, 1}, {0, 0}}, {{0, 0}, {0, 0}, {0, 0}}}, TPixelFormat::pf24bit,
       {0, 0, 0, 0, 0, 0}, {0, 0, 255, 0, 0, 127}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRLAGraphic g;
    LoadBytes(g, RLAFile(c.layout, c.rows));
    ASSERT_EQ(g.Width(), 2);
    ASSERT_EQ(g.Height(), 2);
    EXPECT_EQ(g.PixelFormat(), c.format);
    EXPECT_EQ(g.HasAlpha(), c.format == TPixelFormat::pf32bit);
    EXPECT_EQ(RowBytes(g, 0, c.top.size()), c.top);
    EXPECT_EQ(RowBytes(g, 1, c.bottom.size()), c.bottom);
    // Without gamma text no gamma correction is set on the colour manager.
    EXPECT_FALSE(HasFlag(g.ColorManager().TargetFlags(), TSampleFlags::sfGamma));
  }
}

TEST(RLA, RunsAreDecodedAndShortDataLeavesBlack) {
  Layout l;
  // Right 3 with left 0 gives four pixels. Red is 9 in each pixel, green holds 1 and 2 in its
  // first two pixels and 0 after, and blue stays 0: a channel that ends early leaves its remaining
  // samples black and the load still succeeds.
  l.right = 3;
  // Red: a run of four; green: a literal of two, then nothing; blue: empty.
  Bytes file = Cat(RLAHeader(l), {0, 0, 2, 0xE8});
  file = Cat(file, {0, 2, 3, 9, 0, 3, 0xFE, 1, 2, 0, 0, 0xEE});
  TRLAGraphic g;
  LoadBytes(g, file);
  EXPECT_EQ(RowBytes(g, 0, 12), (Bytes{0, 1, 9, 0, 2, 9, 0, 0, 9, 0, 0, 9}));
}

// The expected table value for sample i is 255 × (i / 255)^(1 / (file gamma × 2.2)), rounded; for
// gamma 2.2 and i 128 the exponent is 1/4.84 and the result 221.
double TableEntry(double fileGamma, int i) {
  return std::nearbyint(255 * std::pow(i / 255.0, 1 / (fileGamma * 2.2)));
}

TEST(RLA, GammaTextTurnsOnTheGammaTable) {
  struct Case {
    std::string text;
    bool applied;
    float value;
  };
  // A parsed gamma of exactly 1 turns nothing on, while 0.0 does; empty, word and comma texts fail
  // to parse and fall back to 1.
  const Case cases[] = {{"2.2", true, 2.2f}, {" 1.8 ", true, 1.8f}, {"0.0", true, 0.0f}, {"1.0", false, 1.0f},
                        {"", false, 1.0f},   {"gamma", false, 1.0f}, {"2,2", false, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Layout l;
    l.gamma = c.text;
    TRLAGraphic g;
    // Pixel 0 has red 128, green 64 and blue 0, so the first three bytes, blue first, are 0, 64
    // and 128 when no table applies.
    LoadBytes(g, RLAFile(l, {{{128, 255}, {64, 0}, {0, 1}}}));
    EXPECT_FLOAT_EQ(g.ImageProperties().GammaValue, c.value);
    EXPECT_EQ(HasFlag(g.ColorManager().TargetFlags(), TSampleFlags::sfGamma), c.applied);
    EXPECT_EQ((g.ImageProperties().Flags & ifApplyGamma) != 0, c.applied);
    // A gamma of 0 or less counts as 1 in the table.
    const double fileGamma = c.applied && c.value > 0 ? c.value : 1.0;
    const Bytes expected = c.applied ? Bytes{static_cast<uint8_t>(TableEntry(fileGamma, 0)),
                                             static_cast<uint8_t>(TableEntry(fileGamma, 64)),
                                             static_cast<uint8_t>(TableEntry(fileGamma, 128))}
                                     : Bytes{0, 64, 128};
    EXPECT_EQ(RowBytes(g, 0, 3), expected);
  }
}

// A numeric locale whose decimal separator is a comma, for both the C library
// and the C++ global locale, while it lives.
class CommaLocale {
 public:
  // Saves the global C++ locale and the current C numeric locale name. It then tries the listed
  // names in order and stops at the first one the C library accepts. The C++ global locale gets
  // the comma facet whether or not any of them exists.
  CommaLocale() : previousCpp_(std::locale()) {
    // The returned name is copied at once because a later setlocale call may overwrite the buffer
    // it points into.
    if (const char* current = std::setlocale(LC_NUMERIC, nullptr)) previousC_ = current;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
      if (std::setlocale(LC_NUMERIC, name) != nullptr) {
        cLocale_ = true;
        break;
      }
    std::locale::global(std::locale(std::locale::classic(), new Comma));
  }
  // Puts both locales back, so later tests see the numeric settings from before.
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, previousC_.c_str());
    std::locale::global(previousCpp_);
  }
  // False when no listed name could be installed, leaving only the C++ locale with the comma.
  bool HasCLocale() const { return cLocale_; }

 private:
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  std::locale previousCpp_;
  std::string previousC_ = "C";
  bool cLocale_ = false;
};

TEST(RLA, GammaTextIsReadWithAPointWhateverTheLocale) {
  struct Case {
    std::string text;
    std::optional<float> value;
  };
  // Accepted texts may carry surrounding spaces, a sign, an exponent or a leading point, and -1
  // comes back as parsed; a comma, a trailing point, empty text, nan, inf and hexadecimal floats
  // are rejected.
  const Case cases[] = {{"2.2", 2.2f},       {" 1.0", 1.0f},        {"+2.5 ", 2.5f},        {"-1", -1.0f},
                        {"1e0", 1.0f},       {".45", 0.45f},        {"2,2", std::nullopt},  {"2.2.", std::nullopt},
                        {"", std::nullopt},  {"nan", std::nullopt}, {"inf", std::nullopt}, {"0x1p1", std::nullopt}};
  // Runs the parse cases, then a full load with gamma 2.2 whose first byte must be the table value
  // of sample 0, so both paths are checked under the locale in force.
  auto check = [&] {
    for (const Case& c : cases) {
      const std::optional<float> value = TRLAGraphic::ParseGammaText(c.text);
      EXPECT_EQ(value.has_value(), c.value.has_value()) << c.text;
      if (value && c.value) {
        EXPECT_FLOAT_EQ(*value, *c.value) << c.text;
      }
    }
    Layout l;
    l.gamma = "2.2";
    TRLAGraphic g;
    LoadBytes(g, RLAFile(l, {{{128, 255}, {64, 0}, {0, 1}}}));
    EXPECT_FLOAT_EQ(g.ImageProperties().GammaValue, 2.2f);
    EXPECT_EQ(RowBytes(g, 0, 1), Bytes{static_cast<uint8_t>(TableEntry(2.2, 0))});
  };
  // Run once under the current locales and again after the comma locales are installed, expecting
  // the same results.
  check();
  CommaLocale comma;
  SCOPED_TRACE(comma.HasCLocale() ? "C and C++ locales with a comma" : "C++ locale with a comma only");
  // The C++ switch must have taken effect even when no C locale with a comma could be set.
  ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');
  check();
}

TEST(RLA, DamagedFilesFailWithTheirMessages) {
  const std::string readError = "EReadError: Stream read error";
  auto with = [](auto change) {
    Layout l;
    change(l);
    return l;
  };
  const std::vector<std::vector<std::vector<uint16_t>>> pixels = {{{1, 2}, {3, 4}, {5, 6}}};
  // Byte 740 is the high byte of the first scanline offset and byte 744 the high byte of the first
  // channel's byte count, so 0x7F and 0x40 there point outside the file or past its end.
  Bytes good = RLAFile(Layout{}, pixels);
  Bytes offsetOutside = good;
  offsetOutside[740] = 0x7F;
  Bytes countPastTheEnd = good;
  countPastTheEnd[744] = 0x40;
  struct Case {
    std::string name;
    Bytes file;
    std::string result;
  };
  // Cutting at 700 stops inside the header, and cutting at 742 stops inside the four-byte offset.
  // The limit case spans −32768 to 32767, 65536 pixels each way, and is refused with one data
  // byte. A 10000 × 10000 claim with 40000 zero bytes gets past the limit and then fails in
  // reading. Two mattes parse as three samples but fail here on the sample count.
  const Case cases[] = {
      {"xyz loads empty", RLAFile(with([](Layout& l) { l.space = "xyz"; }), pixels), "empty"},
      {"unknown channel space", RLAFile(with([](Layout& l) { l.space = "cmy"; }), pixels),
       "EColorConversionError: Color conversion failed. Could not find a proper method."},
      {"one colour channel", RLAFile(with([](Layout& l) { l.colorChannels = 1; }), pixels),
       "EColorConversionError: Sample count per pixel does not correspond to the given color scheme."},
      {"two matte channels", RLAFile(with([](Layout& l) { l.matteChannels = 2; }), pixels),
       "EColorConversionError: Sample count per pixel does not correspond to the given color scheme."},
      {"32-bit channels", RLAFile(with([](Layout& l) { l.bits = 32; }), pixels),
       "EColorConversionError: Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
      {"header cut short", Bytes(good.begin(), good.begin() + 700), readError},
      {"offset table cut short", Bytes(good.begin(), good.begin() + 742), readError},
      {"scanline beyond the end", offsetOutside, readError},
      {"byte count beyond the end", countPastTheEnd, readError},
      {"declared far beyond the data", Cat(RLAHeader(with([](Layout& l) { l.right = 9999, l.top = 9999; })), Bytes(40000, 0)),
       readError},
      {"beyond the pixel limit",
       Cat(RLAHeader(with([](Layout& l) { l.left = -32768, l.right = 32767, l.bottom = -32768, l.top = 32767; })), {0}),
       testing::PixelLimitError("RLA", 65536, 65536)},
      {"right edge left of the left edge", RLAFile(with([](Layout& l) { l.left = 5, l.right = 3; }), pixels), "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadResult<TRLAGraphic>(c.file), c.result) << c.name;
}

// No peer decodes these files; their facts were read off their scanlines by hand.
TEST(RLA, RealWorldFiles) {
  // The writer's gamma text "0.0" counts as gamma 1 against the screen's
  // 2.2: samples 1 and 191 show as 21 and 224; " 1.0" leaves them alone.
  struct Case {
    const char* file;
    TPixelFormat format;
    // Bitmap row 304 (scanline 207, the files being bottom-up) at columns 26
    // and 40: blue, green, red (and alpha).
    Bytes at26, at40;
  };
  const Case cases[] = {
      {"ginsu_rgb_nc8.rla", TPixelFormat::pf24bit, {21, 21, 21}, {224, 224, 224}},
      {"ginsu_rgba_nc8.rla", TPixelFormat::pf32bit, {21, 21, 21, 2}, {224, 224, 224, 255}},
      {"imgmake_rgba_nc8.rla", TPixelFormat::pf32bit, {1, 1, 1, 2}, {191, 191, 191, 255}},
      {"ginsu_rgba_nc16.rla", TPixelFormat::pf32bit, {21, 21, 21, 1}, {224, 224, 224, 254}},
      {"ginsu_rgb_nc10.rla", TPixelFormat::pf24bit, {21, 21, 21}, {224, 224, 224}},
      {"ginsu_a_nc8.rla", TPixelFormat::pf32bit, {0, 0, 0, 2}, {0, 0, 0, 255}},  // matte only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TRLAGraphic g;
    TFileStream stream(testing::SamplePath(std::string("rla/") + c.file), fmOpenRead);
    EXPECT_TRUE(TRLAGraphic::RecognizesStream(stream));
    g.LoadFromStream(stream);
    EXPECT_EQ(g.Width(), 512);
    EXPECT_EQ(g.Height(), 512);
    EXPECT_EQ(g.PixelFormat(), c.format);
    // The expectation's length, 3 or 4, serves as the bytes per pixel when slicing row 304 at
    // columns 26 and 40.
    const size_t pixel = c.at26.size();
    EXPECT_EQ(Bytes(g.ScanLine(304) + 26 * pixel, g.ScanLine(304) + 27 * pixel), c.at26);
    EXPECT_EQ(Bytes(g.ScanLine(304) + 40 * pixel, g.ScanLine(304) + 41 * pixel), c.at40);
    EXPECT_EQ(RowBytes(g, 0, pixel), Bytes(pixel, 0));  // the top row is black
  }

  // The fuzzed file is no RLA by content; read as one, its channel space is garbage.
  TRLAGraphic g;
  // The fuzzed sample is refused by RecognizesStream, then read whole from position 0 and loaded
  // anyway; it must end in the colour conversion error.
  TFileStream fuzzed(testing::SamplePath("rla/crash2_fuzzed.rla"), fmOpenRead);
  EXPECT_FALSE(TRLAGraphic::RecognizesStream(fuzzed));
  fuzzed.SetPosition(0);
  const Bytes fuzzedBytes = [&] {
    Bytes b(static_cast<size_t>(fuzzed.Size()));
    fuzzed.ReadBuffer(b.data(), static_cast<int64_t>(b.size()));
    return b;
  }();
  EXPECT_EQ(LoadResult<TRLAGraphic>(fuzzedBytes),
            "EColorConversionError: Color conversion failed. Could not find a proper method.");
}

using RLARegistry = testing::UnitsTest;

// A stream from the helper is claimed for the RLA class by content, and both extensions rla and
// rpf map to it.
TEST_F(RLARegistry, ClaimedByContentAndByItsExtensions) {
  TMemoryStream stream(RLAFile(Layout{}, {{{1, 2}, {3, 4}, {5, 6}}}));
  EXPECT_EQ(FormatRegistry().ClassFromStream(stream), &TRLAGraphic::Class);
  for (const char* extension : {"rla", "rpf"})
    EXPECT_EQ(TPicture::FindExtension(extension), &TRLAGraphic::Class) << extension;
}

}  // namespace
}  // namespace zembo
