#include "color/color_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "color/color_strings.h"

namespace zembo {
namespace {

using S = TSampleScheme;
using F = TSampleFlags;

// Runs one row of `pixels` pixels through the manager and returns the
// message it raised, or "" when it raised nothing.
std::string RowError(TColorManager& manager, uint32_t pixels = 1) {
  std::vector<uint8_t> source(16 * pixels), target(16 * pixels);
  try {
    manager.TransformRow(source.data(), target.data(), pixels);
  } catch (const EColorConversionError& e) {
    EXPECT_STREQ(e.ClassName(), "EColorConversionError");
    return e.Message();
  }
  return "";
}

void SetUpSides(TColorManager& m, S source, unsigned sourceBits, S target, unsigned targetBits) {
  m.SetSourceScheme(source);
  m.SetSourceBits(sourceBits);
  m.SetTargetScheme(target);
  m.SetTargetBits(targetBits);
}

TEST(ColorManager, DefaultsAreRGBToBGRAt8Bits) {
  TColorManager m;
  EXPECT_EQ(m.SourceBits(), 8);
  EXPECT_EQ(m.TargetBits(), 8);
  EXPECT_EQ(m.SourceSamples(), 3);
  EXPECT_EQ(m.TargetSamples(), 3);
  EXPECT_EQ(m.SourceScheme(), S::ssRGB);
  EXPECT_EQ(m.TargetScheme(), S::ssBGR);
  EXPECT_EQ(m.SourceFlags(), F{});
  EXPECT_FLOAT_EQ(m.YCbCrCoefficient(0), 0.299f);
  EXPECT_FLOAT_EQ(m.YCbCrCoefficient(1), 0.587f);
  EXPECT_FLOAT_EQ(m.YCbCrCoefficient(2), 0.114f);
  EXPECT_EQ(m.HorizontalSubsampling(), 1);
  EXPECT_EQ(RowError(m), "");
}

TEST(ColorManager, SettersRejectOutOfRangeValuesAndKeepTheOldOne) {
  struct Case {
    void (TColorManager::*set)(unsigned);
    uint8_t (TColorManager::*get)() const;
    unsigned value;
    const char* message;  // nullptr: accepted
  };
  const char* bits = strings::kInvalidBitsPerSample;
  const char* samples = strings::kSampleCountMismatch;
  const Case cases[] = {
      {&TColorManager::SetSourceBits, &TColorManager::SourceBits, 3, nullptr},
      {&TColorManager::SetSourceBits, &TColorManager::SourceBits, 16, nullptr},
      {&TColorManager::SetSourceBits, &TColorManager::SourceBits, 0, bits},
      {&TColorManager::SetSourceBits, &TColorManager::SourceBits, 17, bits},
      {&TColorManager::SetSourceBits, &TColorManager::SourceBits, 264, bits},
      {&TColorManager::SetTargetBits, &TColorManager::TargetBits, 5, nullptr},
      {&TColorManager::SetTargetBits, &TColorManager::TargetBits, 0, bits},
      {&TColorManager::SetTargetBits, &TColorManager::TargetBits, 17, bits},
      {&TColorManager::SetSourceSamples, &TColorManager::SourceSamples, 1, nullptr},
      {&TColorManager::SetSourceSamples, &TColorManager::SourceSamples, 0, samples},
      {&TColorManager::SetSourceSamples, &TColorManager::SourceSamples, 5, samples},
      {&TColorManager::SetTargetSamples, &TColorManager::TargetSamples, 4, nullptr},
      {&TColorManager::SetTargetSamples, &TColorManager::TargetSamples, 0, samples},
      {&TColorManager::SetTargetSamples, &TColorManager::TargetSamples, 5, samples},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TColorManager m;
    const uint8_t before = (m.*c.get)();
    if (c.message == nullptr) {
      (m.*c.set)(c.value);
      EXPECT_EQ((m.*c.get)(), c.value);
    } else {
      try {
        (m.*c.set)(c.value);
        ADD_FAILURE() << "accepted";
      } catch (const EColorConversionError& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
      EXPECT_EQ((m.*c.get)(), before);
    }
  }
}

TEST(ColorManager, SelectionFailuresRaiseTheirMessages) {
  struct Case {
    S source;
    unsigned sourceBits;
    S target;
    unsigned targetBits;
    const char* message;  // "" : a converter exists
  };
  const char* indexed = strings::kIndexedNotSupported;
  const char* none = strings::kNoConversionMethod;
  const Case cases[] = {
      {S::ssGrey, 8, S::ssBGR, 8, indexed},
      {S::ssGreyAlpha, 8, S::ssRGBA, 8, indexed},
      {S::ssRGB, 8, S::ssPalette, 8, indexed},
      {S::ssNone, 8, S::ssGrey, 8, indexed},
      {S::ssPalette, 8, S::ssGreyAlpha, 8, indexed},  // a grey-alpha target is not indexed
      {S::ssNone, 8, S::ssBGR, 8, none},
      {S::ssCMY, 8, S::ssBGR, 8, none},
      {S::ssRGB, 8, S::ssCMYK, 8, none},
      {S::ssYCbCr, 8, S::ssLab, 8, none},
      {static_cast<S>(13), 8, S::ssBGR, 8, none},
      {S::ssGrey, 16, S::ssGrey, 4, none},
      {S::ssGrey, 4, S::ssGrey, 16, none},
      {S::ssGreyAlpha, 8, S::ssGrey, 4, none},
      {S::ssGrey, 8, S::ssGrey, 4, ""},
      {S::ssGreyAlpha, 16, S::ssGrey, 8, ""},
      {S::ssPalette, 16, S::ssPalette, 1, ""},
      {S::ssGrey, 8, S::ssPalette, 8, ""},
      {S::ssBGRA, 16, S::ssRGB, 8, ""},
      {S::ssPhotoYCC, 8, S::ssRGBA, 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.source) << " -> " << static_cast<int>(c.target));
    TColorManager m;
    SetUpSides(m, c.source, c.sourceBits, c.target, c.targetBits);
    EXPECT_EQ(RowError(m), c.message);
    // Both failures repeat: the mixed set-up by selecting again, the other without.
    EXPECT_EQ(RowError(m), c.message);
  }
}

TEST(ColorManager, SelectionSetsAlphaFlagsAndRunsOnlyAfterAChange) {
  TColorManager m;
  m.SetSourceScheme(S::ssRGBA);
  m.SetSourceSamples(4);
  m.SetTargetFlags(F::sfAlpha | F::sfGamma);  // BGR target: selection clears sfAlpha
  ASSERT_EQ(RowError(m), "");
  EXPECT_EQ(m.SourceFlags(), F::sfAlpha);
  EXPECT_EQ(m.TargetFlags(), F::sfGamma);

  // A reader assigns the flag byte; writing the same scheme again is no
  // change, so sfAlpha stays as assigned.
  m.SetSourceFlags(F::sfSwapBytes);
  m.SetSourceScheme(S::ssRGBA);
  m.SetSourceSamples(4);
  ASSERT_EQ(RowError(m), "");
  EXPECT_EQ(m.SourceFlags(), F::sfSwapBytes);

  // A real change selects again.
  m.SetSourceBits(16);
  ASSERT_EQ(RowError(m), "");
  EXPECT_EQ(m.SourceFlags(), F::sfSwapBytes | F::sfAlpha);
}

// Configure against the setter calls a reader made before it: on a new
// manager, on one that converted rows with the same set-up (a second file of
// the same kind, where no new selection runs and the alpha flags stay as
// the flags given leave them) and on one that converted another set-up.
TEST(ColorManager, ConfigureLeavesTheStateOfTheSetterCalls) {
  struct Case {
    const char* name;
    TRowFormat source, target;
  };
  const Case cases[] = {
      {"RGB 16 swapped to BGR", {S::ssRGB, 16, 3, F::sfSwapBytes}, {S::ssBGR, 8, 3}},
      {"RGBA to BGRA, flags kept", {S::ssRGBA, 8, 4}, {S::ssBGRA, 8, 4}},
      {"RGBA to BGRA, flags cleared", {S::ssRGBA, 8, 4, F{}}, {S::ssBGRA, 8, 4, F{}}},
      {"grey 2 to 4 with gamma", {S::ssGrey, 2, 1}, {S::ssGrey, 4, 1, F::sfGamma}},
      {"palette 16 swapped to 8", {S::ssPalette, 16, 1, F::sfSwapBytes}, {S::ssPalette, 8, 1}},
      {"CMYK to BGR", {S::ssCMYK, 8, 4}, {S::ssBGR, 8, 3}},
      {"Lab scaled to RGB 16", {S::ssLab, 8, 3, F::sfLabScaledL | F::sfLabOffsetAB}, {S::ssRGB, 16, 3}},
      {"YCbCr to BGRA with gamma", {S::ssYCbCr, 8, 3}, {S::ssBGRA, 8, 4, F::sfGamma}},
  };
  auto setters = [](TColorManager& m, const TRowFormat& source, const TRowFormat& target) {
    m.SetSourceScheme(source.scheme);
    m.SetSourceBits(source.bits);
    m.SetSourceSamples(source.samples);
    if (source.flags) m.SetSourceFlags(*source.flags);
    m.SetTargetScheme(target.scheme);
    m.SetTargetBits(target.bits);
    m.SetTargetSamples(target.samples);
    if (target.flags) m.SetTargetFlags(*target.flags);
  };
  auto row = [](TColorManager& m, const TRowFormat& source, const TRowFormat& target) {
    const uint32_t pixels = 5;
    std::vector<uint8_t> in((pixels * source.samples * source.bits + 7) / 8);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> out((pixels * target.samples * target.bits + 7) / 8, 0xEE);
    m.TransformRow(in.data(), out.data(), pixels);
    return out;
  };
  const TRowFormat otherSource{S::ssRGBA, 16, 4, F::sfGamma}, otherTarget{S::ssBGRA, 8, 4};
  for (const Case& c : cases) {
    for (const char* before : {"new", "same set-up", "another set-up"}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << before);
      TColorManager bySetters, configured;
      for (TColorManager* m : {&bySetters, &configured}) {
        m->ConfigureGamma(0.8f, 2.2f);
        m->SetTargetFlags(F::sfGamma);  // as a gamma chunk read before the set-up leaves it
        if (before[0] == 's') {
          setters(*m, c.source, c.target);
          row(*m, c.source, c.target);
        } else if (before[0] == 'a') {
          setters(*m, otherSource, otherTarget);
          row(*m, otherSource, otherTarget);
        }
      }
      setters(bySetters, c.source, c.target);
      configured.Configure(c.source, c.target);
      auto state = [](const TColorManager& m) {
        return std::vector<int>{int(m.SourceScheme()),      int(m.SourceBits()),      int(m.SourceSamples()),
                                int(m.SourceFlags()),       int(m.TargetScheme()),    int(m.TargetBits()),
                                int(m.TargetSamples()),     int(m.TargetFlags()),     int(m.BitmapFormatFor(0)),
                                int(m.BitmapFormatFor(1))};
      };
      EXPECT_EQ(state(configured), state(bySetters));
      EXPECT_EQ(row(configured, c.source, c.target), row(bySetters, c.source, c.target));
      EXPECT_EQ(state(configured), state(bySetters));  // and after the selection the row made
    }
  }
}

// Configure refuses what the setters refuse, in its order: both depths
// before both sample counts.
TEST(ColorManager, ConfigureRefusesAsTheSettersDo) {
  const char* bits = strings::kInvalidBitsPerSample;
  const char* samples = strings::kSampleCountMismatch;
  struct Case {
    TRowFormat source, target;
    const char* message;
  };
  const Case cases[] = {
      {{S::ssRGB, 17, 3}, {S::ssBGR, 8, 3}, bits},   {{S::ssRGB, 8, 3}, {S::ssBGR, 0, 3}, bits},
      {{S::ssRGB, 8, 0}, {S::ssBGR, 8, 3}, samples}, {{S::ssRGB, 8, 3}, {S::ssBGR, 8, 5}, samples},
      {{S::ssRGB, 8, 0}, {S::ssBGR, 0, 3}, bits},    {{S::ssRGB, 0, 9}, {S::ssBGR, 8, 3}, bits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TColorManager m;
    std::string message;
    try {
      m.Configure(c.source, c.target);
    } catch (const EColorConversionError& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, c.message);
  }
}

TEST(ColorManager, PixelsZeroAndMaskZeroTouchNothing) {
  TColorManager m;
  std::vector<uint8_t> source(6, 0x11), target(6, 0xEE);
  m.TransformRow(source.data(), target.data(), 0);
  m.TransformRow(source.data(), target.data(), 2, 0x00);
  EXPECT_EQ(target, std::vector<uint8_t>(6, 0xEE));
  // Pixels 0 reads nothing: null rows are fine.
  m.TransformRow(nullptr, nullptr, 0);
}

TEST(ColorManager, BitmapFormatForEachSide) {
  struct Case {
    unsigned samples, bits;
    TPixelFormat format;
  };
  const Case cases[] = {
      {1, 1, TPixelFormat::pf1bit},   {1, 2, TPixelFormat::pf4bit},    {1, 3, TPixelFormat::pf4bit},
      {1, 4, TPixelFormat::pf4bit},   {1, 5, TPixelFormat::pfCustom},  {1, 7, TPixelFormat::pfCustom},
      {1, 8, TPixelFormat::pf8bit},   {1, 16, TPixelFormat::pf8bit},   {2, 8, TPixelFormat::pfCustom},
      {3, 1, TPixelFormat::pf15bit},  {3, 5, TPixelFormat::pf15bit},   {3, 6, TPixelFormat::pf24bit},
      {3, 16, TPixelFormat::pf24bit}, {4, 7, TPixelFormat::pfCustom},  {4, 8, TPixelFormat::pf32bit},
      {4, 16, TPixelFormat::pf32bit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " x " << c.bits);
    TColorManager m;
    m.SetTargetSamples(c.samples);
    m.SetTargetBits(c.bits);
    EXPECT_EQ(m.BitmapFormatFor(1), c.format);
    EXPECT_EQ(m.BitmapFormatFor(7), c.format);
    EXPECT_EQ(m.BitmapFormatFor(0), TPixelFormat::pf24bit);  // the source side is untouched
  }
}

TEST(ColorManager, ConfigureYCbCrValidatesFactorsAfterStoringWeights) {
  TColorManager m;
  const float two[] = {0.25f, 0.5f};
  m.ConfigureYCbCr(two, 4, 2);
  EXPECT_FLOAT_EQ(m.YCbCrCoefficient(0), 0.25f);
  EXPECT_FLOAT_EQ(m.YCbCrCoefficient(1), 0.5f);
  EXPECT_FLOAT_EQ(m.YCbCrCoefficient(2), 0.114f);  // missing weights stay
  EXPECT_EQ(m.HorizontalSubsampling(), 4);
  EXPECT_EQ(m.VerticalSubsampling(), 2);

  struct Case {
    uint8_t horizontal, vertical;
    const char* message;
  };
  const Case cases[] = {
      {2, 4, strings::kVerticalSubsampling},
      {3, 1, strings::kInvalidSubsampling},
      {1, 0, strings::kInvalidSubsampling},
  };
  for (const Case& c : cases) {
    const float one[] = {0.3f};
    try {
      m.ConfigureYCbCr(one, c.horizontal, c.vertical);
      ADD_FAILURE() << "accepted";
    } catch (const EColorConversionError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_FLOAT_EQ(m.YCbCrCoefficient(0), 0.3f);
    EXPECT_EQ(m.HorizontalSubsampling(), 4);
    EXPECT_EQ(m.VerticalSubsampling(), 2);
  }
}

TEST(ColorManager, GammaTable) {
  TColorManager fresh;
  const std::pair<int, int> expected[] = {{0, 0}, {1, 21}, {64, 136}, {128, 186}, {254, 255}, {255, 255}};
  for (auto [in, out] : expected) EXPECT_EQ(fresh.GammaTable()[in], out) << in;

  TColorManager zero;
  zero.ConfigureGamma(0, 0);
  EXPECT_EQ(zero.FileGamma(), 1.0f);
  EXPECT_EQ(zero.ScreenGamma(), 2.2f);
  EXPECT_EQ(zero.GammaTable(), fresh.GammaTable());

  TColorManager identity;
  identity.ConfigureGamma(0.5f, 2.0f);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(identity.GammaTable()[i], i);

  // A 4-bit target with a shallow source: indices 0..15, values 0..15; the
  // entries above keep their old values.
  TColorManager shallow;
  shallow.SetSourceBits(4);
  shallow.SetTargetBits(4);
  shallow.ConfigureGamma(0.5f, 2.0f);
  EXPECT_EQ(shallow.GammaTable()[15], 15);
  EXPECT_EQ(shallow.GammaTable()[16], fresh.GammaTable()[16]);
  shallow.ConfigureGamma(1.0f, 2.0f);  // exponent 0.5: round(15 × sqrt(i / 15))
  EXPECT_EQ(shallow.GammaTable()[1], 4);
  EXPECT_EQ(shallow.GammaTable()[4], 8);

  // A shallow source into a 16-bit target would index 65535 entries; the
  // table stops at its 256 and nothing beside it is touched.
  TColorManager deep;
  deep.SetSourceBits(4);
  deep.SetTargetBits(16);
  deep.ConfigureGamma(1.0f, 1.0f);
  EXPECT_EQ(deep.GammaTable()[255], 255);
  EXPECT_FLOAT_EQ(deep.YCbCrCoefficient(0), 0.299f);
}

TEST(ColorPalette, MakePaletteLayoutsAndOrder) {
  TColorManager m;
  const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6};
  auto p = m.MakePalette(rgb, TPaletteLayout::plPacked8x3, 2, true);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], (TPaletteEntry{3, 2, 1, 0}));
  p = m.MakePalette(rgb, TPaletteLayout::plPacked8x3, 2, false);
  EXPECT_EQ(p[1], (TPaletteEntry{4, 5, 6, 0}));
  p = m.MakePalette(rgb, TPaletteLayout::plPacked8x4, 1, false);
  EXPECT_EQ(p[0], (TPaletteEntry{1, 2, 3, 0}));

  // Planar: red, green, blue planes whatever the order flag says.
  const std::vector<uint8_t> r = {10, 11}, g = {20, 21}, b = {30, 31};
  const std::span<const uint8_t> planes[] = {r, g, b};
  p = m.MakePalette(planes, TPaletteLayout::plPlanar8x4, 2, true);
  EXPECT_EQ(p[1], (TPaletteEntry{11, 21, 31, 0}));

  // 16-bit values, low byte first unless sfSwapBytes; scaled to 8 bits.
  const std::vector<uint8_t> wide = {0xFF, 0xFF, 0x01, 0x01, 0x00, 0x01, 0, 0};
  p = m.MakePalette(wide, TPaletteLayout::plPacked16x4, 1, false);
  EXPECT_EQ(p[0], (TPaletteEntry{255, 1, 0, 0}));
  m.SetSourceFlags(F::sfSwapBytes);
  const std::vector<uint8_t> bigEndian = {0x80, 0x00, 0x00, 0x00, 0x12, 0x34};
  p = m.MakePalette(bigEndian, TPaletteLayout::plPacked16x3, 1, false);
  EXPECT_EQ(p[0], (TPaletteEntry{0x7F, 0, 0x12, 0}));
  m.SetSourceFlags({});

  // Gamma comes from the target flags.
  m.SetTargetFlags(F::sfGamma);
  const std::vector<uint8_t> mid = {128, 1, 0};
  p = m.MakePalette(mid, TPaletteLayout::plPacked8x3, 1, false);
  EXPECT_EQ(p[0], (TPaletteEntry{186, 21, 0, 0}));
}

TEST(ColorPalette, MakePaletteCountsAndBounds) {
  TColorManager m;
  std::vector<uint8_t> data(300 * 3, 7);
  EXPECT_EQ(m.MakePalette(data, TPaletteLayout::plPacked8x3, 300, false).size(), 256u);
  // An unknown layout fills nothing.
  auto black = m.MakePalette(data, static_cast<TPaletteLayout>(8), 16, false);
  ASSERT_EQ(black.size(), 16u);
  for (const auto& e : black) EXPECT_EQ(e, TPaletteEntry{});
  // A count beyond the data: the entries the buffer does not hold stay black.
  const std::vector<uint8_t> two = {1, 2, 3, 4, 5, 6};
  auto p = m.MakePalette(two, TPaletteLayout::plPacked8x3, 256, false);
  ASSERT_EQ(p.size(), 256u);
  EXPECT_EQ(p[1], (TPaletteEntry{4, 5, 6, 0}));
  EXPECT_EQ(p[2], TPaletteEntry{});
  // Planes of different lengths: the shortest decides.
  const std::vector<uint8_t> r = {1, 2, 3}, g = {1, 2}, b = {1, 2, 3};
  const std::span<const uint8_t> planes[] = {r, g, b};
  p = m.MakePalette(planes, TPaletteLayout::plPlanar8x3, 3, false);
  EXPECT_EQ(p[1], (TPaletteEntry{2, 2, 2, 0}));
  EXPECT_EQ(p[2], TPaletteEntry{});
  // Planar layouts with one buffer only fill nothing.
  p = m.MakePalette(r, TPaletteLayout::plPlanar8x3, 3, false);
  EXPECT_EQ(p[0], TPaletteEntry{});
}

TEST(ColorPalette, MakePaletteFollowsTheIndexDepths) {
  TColorManager m;
  // Red-only entries, written in place: red is 10 × the entry number.
  std::vector<uint8_t> four(4 * 3);
  for (unsigned i = 0; i < 4; ++i) four[3 * i] = static_cast<uint8_t>(i * 10);

  // 2-bit indices in a 4-bit bitmap: 16 entries, entry i from data entry i × 3 div 15.
  m.SetSourceBits(2);
  m.SetTargetBits(4);
  auto p = m.MakePalette(four, TPaletteLayout::plPacked8x3, 4, false);
  ASSERT_EQ(p.size(), 16u);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(p[i].peRed, (i * 3 / 15) * 10) << i;

  // 8-bit indices in a 1-bit bitmap: entries 0 and 255 of the data.
  std::vector<uint8_t> ramp(256 * 3);
  for (unsigned i = 0; i < 256; ++i) ramp[3 * i] = static_cast<uint8_t>(i);
  m.SetSourceBits(8);
  m.SetTargetBits(1);
  p = m.MakePalette(ramp, TPaletteLayout::plPacked8x3, 256, false);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].peRed, 255);

  // 16-bit indices in an 8-bit bitmap: entry i stands for index i × 257,
  // taken from the data where the data and the count reach it.
  std::vector<uint8_t> wide(65536 * 6);
  for (size_t k = 0; k < 65536; ++k) {
    wide[6 * k] = static_cast<uint8_t>(k);  // red: the index's low byte, repeated to 16 bits
    wide[6 * k + 1] = static_cast<uint8_t>(k);
  }
  m.SetSourceBits(16);
  m.SetTargetBits(8);
  p = m.MakePalette(wide, TPaletteLayout::plPacked16x3, 65536, false);
  ASSERT_EQ(p.size(), 256u);
  EXPECT_EQ(p[3].peRed, 3);  // index 771 has red 771 mod 256
  EXPECT_EQ(p[255].peRed, 255);
  p = m.MakePalette(wide, TPaletteLayout::plPacked16x3, 256, false);
  EXPECT_EQ(p[0].peRed, 0);
  EXPECT_EQ(p[1], TPaletteEntry{});  // index 257 is beyond the count
}

TEST(ColorPalette, BuildGreyPalette) {
  struct Case {
    unsigned bits, samples;
    bool whiteFirst;
    std::vector<uint8_t> firstGreys;
    size_t count;
  };
  const Case cases[] = {
      {8, 1, false, {0, 1, 2}, 256},
      {8, 1, true, {255, 254, 253}, 256},
      {4, 1, false, {0, 17, 34}, 16},
      {1, 1, true, {255, 0}, 2},
      {2, 1, false, {0, 85, 170, 255}, 4},
      {16, 1, false, {0, 1}, 256},
      {1, 3, false, {0, 36}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " x " << c.samples);
    TColorManager m;
    m.SetTargetBits(c.bits);
    m.SetTargetSamples(c.samples);
    auto p = m.BuildGreyPalette(c.whiteFirst);
    ASSERT_EQ(p.size(), c.count);
    for (size_t i = 0; i < c.firstGreys.size(); ++i) {
      EXPECT_EQ(p[i], (TPaletteEntry{c.firstGreys[i], c.firstGreys[i], c.firstGreys[i], 0})) << i;
    }
  }
  TColorManager gamma;
  gamma.SetTargetFlags(F::sfGamma);
  EXPECT_EQ(gamma.BuildGreyPalette(false)[128].peGreen, 186);
}

}  // namespace
}  // namespace zembo
