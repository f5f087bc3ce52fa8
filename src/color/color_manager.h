// The colour manager: turns rows of image samples, in whatever layout a file
// stores them, into rows of a device-independent bitmap, and builds the
// palettes of indexed and grey bitmaps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/graphic.h"

namespace zembo {

// The colour scheme of one side. The byte values are stored in the image
// properties record, so their order is fixed.
enum class TSampleScheme : uint8_t {
  ssNone,       // no converter exists for it
  ssPalette,    // one palette index
  ssGrey,
  ssGreyAlpha,  // grey, alpha
  ssRGB,
  ssRGBA,
  ssBGR,        // the order of a bitmap's 24-bit pixels
  ssBGRA,       // the order of a bitmap's 32-bit pixels
  ssCMY,        // accepted as a setting; no converter exists
  ssCMYK,
  ssLab,        // CIE L*, a*, b*
  ssYCbCr,
  ssPhotoYCC,
};

// A set of flags, one byte per side. Combine with |, test with HasFlag.
enum class TSampleFlags : uint8_t {
  sfAlpha = 1,        // the side's pixels carry alpha; kept up to date by converter selection
  sfGamma = 2,        // apply the gamma table to colour samples (target side)
  sfSwapBytes = 4,    // 16-bit samples are stored high byte first (source side)
  sfLabScaledL = 8,   // CIE L* stored as 0..255 rather than 0..100 (source side)
  sfLabOffsetAB = 16, // CIE a*, b* stored unsigned with an offset of 128 (source side)
};

constexpr TSampleFlags operator|(TSampleFlags a, TSampleFlags b) {
  return static_cast<TSampleFlags>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr TSampleFlags operator&(TSampleFlags a, TSampleFlags b) {
  return static_cast<TSampleFlags>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr TSampleFlags operator~(TSampleFlags a) {
  return static_cast<TSampleFlags>(static_cast<uint8_t>(~static_cast<uint8_t>(a)));
}
constexpr TSampleFlags& operator|=(TSampleFlags& a, TSampleFlags b) { return a = a | b; }
constexpr TSampleFlags& operator&=(TSampleFlags& a, TSampleFlags b) { return a = a & b; }
constexpr bool HasFlag(TSampleFlags set, TSampleFlags flag) {
  return (static_cast<uint8_t>(set) & static_cast<uint8_t>(flag)) != 0;
}

// The layout of raw palette data given to MakePalette.
enum class TPaletteLayout : uint8_t {
  plPacked8x3,   // one buffer; 3 bytes per entry
  plPacked8x4,   // one buffer; 4 bytes per entry, the fourth ignored
  plPlanar8x3,   // three buffers: red, green, blue bytes
  plPlanar8x4,   // as plPlanar8x3; a fourth plane is not read
  plPacked16x3,  // one buffer; three 16-bit values per entry
  plPacked16x4,  // one buffer; four 16-bit values per entry, the fourth ignored
  plPlanar16x3,  // three buffers of 16-bit red, green, blue values
  plPlanar16x4,  // as plPlanar16x3; a fourth plane is not read
};

// How one side of a conversion stores its samples: the colour scheme, the
// bits per sample, the samples per pixel and the side's flags. Without
// flags the side keeps the ones it has (a gamma asked for earlier, the alpha
// flag the last selection left); with them they replace the side's flag byte.
struct TRowFormat {
  TSampleScheme scheme = TSampleScheme::ssRGB;
  unsigned bits = 8;
  unsigned samples = 3;
  std::optional<TSampleFlags> flags{};
};

class EColorConversionError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EColorConversionError"; }
};

// The YCbCr lookup tables, rebuilt by converter selection for YCbCr and
// Photo YCC sources.
struct TYCbCrTables {
  // Cr-to-red, Cb-to-blue, Cr-to-green, Cb-to-green, indexed by a chroma byte.
  std::array<std::array<int32_t, 256>, 4> lookup{};
  // The chroma offsets and the four factors in 14-bit fixed point; the
  // vector path uses them only when they reproduce every table entry.
  int16_t cbOffset = 128;
  int16_t crOffset = 128;
  std::array<int16_t, 4> factors{};
  bool factorsExact = false;
};

// What a converter needs of the colour manager for one row (converters.h).
struct TRowContext;
using TRowConverter = void (*)(const TRowContext& context, std::span<const void* const> sources,
                               uint8_t* target, uint32_t pixels, uint8_t pixelMask);

class TColorManager {
 public:
  TColorManager();

  // Set-up. Bits per sample: 1 to 16; samples per pixel: 1 to 4. A rejected
  // value raises EColorConversionError and keeps the old one. A new value
  // makes the next TransformRow choose its converter again.
  uint8_t SourceBits() const { return sourceBits_; }
  void SetSourceBits(unsigned bits);
  uint8_t TargetBits() const { return targetBits_; }
  void SetTargetBits(unsigned bits);
  uint8_t SourceSamples() const { return sourceSamples_; }
  void SetSourceSamples(unsigned samples);
  uint8_t TargetSamples() const { return targetSamples_; }
  void SetTargetSamples(unsigned samples);
  TSampleScheme SourceScheme() const { return sourceScheme_; }
  void SetSourceScheme(TSampleScheme scheme);
  TSampleScheme TargetScheme() const { return targetScheme_; }
  void SetTargetScheme(TSampleScheme scheme);
  // Writing the flags does not make a new selection; the next row sees them,
  // except sfAlpha, which only selection recomputes.
  TSampleFlags SourceFlags() const { return sourceFlags_; }
  void SetSourceFlags(TSampleFlags flags) { sourceFlags_ = flags; }
  TSampleFlags TargetFlags() const { return targetFlags_; }
  void SetTargetFlags(TSampleFlags flags) { targetFlags_ = flags; }

  // Both sides at once, as the setters would set them one by one: the bits
  // (source, then target), the samples, the schemes, then the flags given.
  // A rejected value raises as its setter does; the values set before it
  // stay set.
  void Configure(const TRowFormat& source, const TRowFormat& target);

  // Converts one row. `sources` holds one pointer to interleaved samples or
  // one pointer per plane; `pixels` target pixels are walked; a pixel whose
  // bit is clear in the walking mask (0x80 for pixel 0, rotating right) is
  // left as it is and consumes no source pixel. The rows must hold what the
  // width and the set-up imply; nothing beyond that is read or written.
  void TransformRow(std::span<const void* const> sources, void* target, uint32_t pixels,
                    uint8_t pixelMask = 0xFF);
  void TransformRow(const void* source, void* target, uint32_t pixels, uint8_t pixelMask = 0xFF);
  // A plain array of plane pointers would otherwise pass as one interleaved
  // source (the array's own bytes); wrap planes in a span.
  template <typename T>
  void TransformRow(T* const* planes, void* target, uint32_t pixels, uint8_t pixelMask = 0xFF) = delete;

  // The bitmap pixel format for the source side (0) or the target side (any other value).
  TPixelFormat BitmapFormatFor(int side) const;

  // One to three luma weights (red, green, blue; missing ones stay) and the
  // chroma subsampling factors, which are validated and stored only. The
  // weights take effect at the next converter selection.
  void ConfigureYCbCr(std::span<const float> coefficients, uint8_t horizontalFactor,
                      uint8_t verticalFactor);
  float YCbCrCoefficient(int index) const { return coefficients_[index]; }
  uint8_t HorizontalSubsampling() const { return horizontalSubsampling_; }
  uint8_t VerticalSubsampling() const { return verticalSubsampling_; }

  // Stores both gammas (0 or less: 1.0 and 2.2) and rebuilds the gamma table
  // for the current depths.
  void ConfigureGamma(float imageGamma, float screenGamma);
  float FileGamma() const { return fileGamma_; }
  float ScreenGamma() const { return screenGamma_; }
  const std::array<uint8_t, 256>& GammaTable() const { return gammaTable_; }

  // A palette from raw entries: one buffer for the packed layouts, three for
  // the planar ones. At most min(entryCount, 256) entries; entries the
  // buffers do not hold stay black. Entries are then spread or gathered to
  // the index values the packed-bit conversion produces for the current depths.
  TPaletteEntries MakePalette(std::span<const std::span<const uint8_t>> entries, TPaletteLayout layout,
                              uint32_t entryCount, bool bgrOrder) const;
  TPaletteEntries MakePalette(std::span<const uint8_t> entries, TPaletteLayout layout, uint32_t entryCount,
                              bool bgrOrder) const;
  // Evenly spaced greys for the target depth, black first unless whiteFirst.
  TPaletteEntries BuildGreyPalette(bool whiteFirst) const;

 private:
  void SelectConverter();
  [[noreturn]] void RaiseConversionError(const char* message) const;

  bool changed_ = true;
  uint8_t sourceBits_ = 8;
  uint8_t targetBits_ = 8;
  uint8_t sourceSamples_ = 3;
  uint8_t targetSamples_ = 3;
  float fileGamma_ = 1.0f;
  float screenGamma_ = 2.2f;
  std::array<uint8_t, 256> gammaTable_{};
  // Set when every entry maps to itself (a file gamma that undoes the
  // screen's, as 0.45455 with 2.2 does): rows then skip the table.
  bool gammaIsIdentity_ = false;
  std::array<float, 3> coefficients_{0.299f, 0.587f, 0.114f};
  uint8_t horizontalSubsampling_ = 1;
  uint8_t verticalSubsampling_ = 1;
  TYCbCrTables yCbCrTables_;
  TSampleScheme sourceScheme_ = TSampleScheme::ssRGB;
  TSampleScheme targetScheme_ = TSampleScheme::ssBGR;
  TRowConverter converter_ = nullptr;
  TSampleFlags sourceFlags_{};
  TSampleFlags targetFlags_{};
};

}  // namespace zembo
