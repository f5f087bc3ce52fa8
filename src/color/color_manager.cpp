/*
 * Converts rows of pixel samples from a source format to a target format and builds palettes for
 * indexed output. Each format is a depth in bits, a sample count, a sample scheme and flags. The
 * setters and Configure store these values and set changed_ when anything differs. TransformRow
 * then picks a row converter from the converters on the next row and hands it a context holding
 * the depths, flags, gamma table and YCbCr tables. ConfigureGamma builds its table for the depths
 * current when it is called, so the depths must be set first.
 */
#include "color/color_manager.h"

#include <algorithm>

#include "color/color_strings.h"
#include "color/converters.h"

namespace zembo {

namespace {

using S = TSampleScheme;

// Palette and grey schemes count as indexed: they may only convert to a palette or grey target,
// and those targets accept only indexed sources.
bool IsIndexedScheme(TSampleScheme scheme) {
  return scheme == S::ssPalette || scheme == S::ssGrey || scheme == S::ssGreyAlpha;
}

bool HasAlphaScheme(TSampleScheme scheme) {
  return scheme == S::ssGreyAlpha || scheme == S::ssRGBA || scheme == S::ssBGRA;
}

bool IsRGBTarget(TSampleScheme scheme) { return scheme == S::ssRGB || scheme == S::ssRGBA; }
bool IsBGRTarget(TSampleScheme scheme) { return scheme == S::ssBGR || scheme == S::ssBGRA; }

// The converter of a colour-space family for an RGB or BGR target; none for any other target.
TRowConverter PickByTarget(TSampleScheme target, TRowConverter toRGB, TRowConverter toBGR) {
  if (IsRGBTarget(target)) return toRGB;
  if (IsBGRTarget(target)) return toBGR;
  return nullptr;
}

// Makes sfAlpha follow the scheme: set for an alpha scheme and cleared for any other, whatever the
// caller passed.
TSampleFlags WithAlpha(TSampleFlags flags, TSampleScheme scheme) {
  return HasAlphaScheme(scheme) ? flags | TSampleFlags::sfAlpha : flags & ~TSampleFlags::sfAlpha;
}

}  // namespace

TColorManager::TColorManager() {
  // The members start at the defaults; the gamma table is built while both
  // depths are 8. Every reader makes one colour manager, so the default table
  // is computed once per process rather than with 256 powers each time.
  static const std::array<uint8_t, 256> kDefaultTable = [] {
    std::array<uint8_t, 256> table{};
    BuildGammaTable(table, 1.0f, 2.2f, 8, 8);
    return table;
  }();
  // Copies the shared table into the member, so ConfigureGamma later rewrites only this instance's
  // copy.
  gammaTable_ = kDefaultTable;
  // Forces a converter to be chosen on the first row even if no setter ever changes a value.
  changed_ = true;
}

void TColorManager::RaiseConversionError(const char* message) const { throw EColorConversionError(message); }

// Depths outside 1..16 raise before anything is stored; an equal value leaves changed_ alone, so
// the current converter is kept.
void TColorManager::SetSourceBits(unsigned bits) {
  if (bits < 1 || bits > 16) RaiseConversionError(strings::kInvalidBitsPerSample);
  if (bits != sourceBits_) {
    sourceBits_ = static_cast<uint8_t>(bits);
    changed_ = true;
  }
}

void TColorManager::SetTargetBits(unsigned bits) {
  if (bits < 1 || bits > 16) RaiseConversionError(strings::kInvalidBitsPerSample);
  if (bits != targetBits_) {
    targetBits_ = static_cast<uint8_t>(bits);
    changed_ = true;
  }
}

// Sample counts outside 1..4 raise; the check matches SetSourceBits, only with a different range.
void TColorManager::SetSourceSamples(unsigned samples) {
  if (samples < 1 || samples > 4) RaiseConversionError(strings::kSampleCountMismatch);
  if (samples != sourceSamples_) {
    sourceSamples_ = static_cast<uint8_t>(samples);
    changed_ = true;
  }
}

void TColorManager::SetTargetSamples(unsigned samples) {
  if (samples < 1 || samples > 4) RaiseConversionError(strings::kSampleCountMismatch);
  if (samples != targetSamples_) {
    targetSamples_ = static_cast<uint8_t>(samples);
    changed_ = true;
  }
}

// No check is made here; a scheme pair with no conversion is caught by SelectConverter or
// TransformRow.
void TColorManager::SetSourceScheme(TSampleScheme scheme) {
  if (scheme != sourceScheme_) {
    sourceScheme_ = scheme;
    changed_ = true;
  }
}

void TColorManager::SetTargetScheme(TSampleScheme scheme) {
  if (scheme != targetScheme_) {
    targetScheme_ = scheme;
    changed_ = true;
  }
}

// The setters run in order, so if the target depth raises, the source depth is already stored.
// Flags change only when they are given, otherwise the earlier flags stay.
void TColorManager::Configure(const TRowFormat& source, const TRowFormat& target) {
  SetSourceBits(source.bits);
  SetTargetBits(target.bits);
  SetSourceSamples(source.samples);
  SetTargetSamples(target.samples);
  SetSourceScheme(source.scheme);
  SetTargetScheme(target.scheme);
  if (source.flags) SetSourceFlags(*source.flags);
  if (target.flags) SetTargetFlags(*target.flags);
}

void TColorManager::SelectConverter() {
  // Cleared first, so any combination the switch below does not match leaves no converter, and
  // TransformRow reports that.
  converter_ = nullptr;
  // Raised before the changed flag is cleared, so every later row raises again.
  if ((IsIndexedScheme(sourceScheme_) && targetScheme_ != S::ssPalette && targetScheme_ != S::ssGrey) ||
      ((targetScheme_ == S::ssPalette || targetScheme_ == S::ssGrey) && !IsIndexedScheme(sourceScheme_)))
    RaiseConversionError(strings::kIndexedNotSupported);

  // The alpha flags are normalised here, at selection time, so flags set after this take effect
  // only once changed_ is set again.
  sourceFlags_ = WithAlpha(sourceFlags_, sourceScheme_);
  targetFlags_ = WithAlpha(targetFlags_, targetScheme_);

  const bool source16 = sourceBits_ == 16;
  const bool target16 = targetBits_ == 16;
  switch (sourceScheme_) {
    // For example, a 4-bit palette source with a 16-bit target uses ConvertIndexedPackedTo16, and
    // 8 bits to 8 bits uses ConvertPackedBits.
    case S::ssPalette:
      if (source16 && target16)
        converter_ = ConvertIndexed16To16;
      else if (source16)
        converter_ = ConvertIndexed16ToPacked;
      else if (target16)
        converter_ = ConvertIndexedPackedTo16;
      else
        converter_ = ConvertPackedBits;
      break;
    case S::ssGrey:
      // With a 16-bit side, grey converts only when both sides have at least 8 bits; 4 bits to 16
      // leaves no converter.
      if (source16 || target16) {
        if (sourceBits_ >= 8 && targetBits_ >= 8) converter_ = ConvertGrey;
      } else {
        converter_ = ConvertPackedBits;
      }
      break;
    case S::ssGreyAlpha:
      // Grey with alpha needs each side to be exactly 8 or 16 bits.
      if ((sourceBits_ == 8 || source16) && (targetBits_ == 8 || target16)) converter_ = ConvertGrey;
      break;
    case S::ssRGB:
    case S::ssRGBA:
      // An RGB-ordered source keeps its order for an RGB target and swaps for a BGR target; the
      // BGR case below mirrors this.
      converter_ = PickByTarget(targetScheme_, ConvertRGBSameOrder, ConvertRGBSwapOrder);
      break;
    case S::ssBGR:
    case S::ssBGRA:
      converter_ = PickByTarget(targetScheme_, ConvertRGBSwapOrder, ConvertRGBSameOrder);
      break;
    case S::ssCMYK:
      converter_ = PickByTarget(targetScheme_, ConvertCMYKToRGB, ConvertCMYKToBGR);
      break;
    case S::ssLab:
      converter_ = PickByTarget(targetScheme_, ConvertLabToRGB, ConvertLabToBGR);
      break;
    case S::ssYCbCr:
      // The tables are built from coefficients_ as they stand at selection time.
      BuildYCbCrTables(yCbCrTables_, coefficients_, false);
      converter_ = PickByTarget(targetScheme_, ConvertYCbCrToRGB, ConvertYCbCrToBGR);
      break;
    case S::ssPhotoYCC:
      BuildYCbCrTables(yCbCrTables_, coefficients_, true);
      converter_ = PickByTarget(targetScheme_, ConvertPhotoYCCToRGB, ConvertPhotoYCCToBGR);
      break;
    default:  // ssNone, ssCMY and values outside the scheme list
      break;
  }
  // Cleared only after the checks pass, so a raised error repeats on the next row.
  changed_ = false;
}

void TColorManager::TransformRow(std::span<const void* const> sources, void* target, uint32_t pixels,
                                 uint8_t pixelMask) {
  if (changed_) SelectConverter();
  // This runs before the empty-input check, so a missing converter is reported even for a row with
  // no pixels.
  if (converter_ == nullptr) RaiseConversionError(strings::kNoConversionMethod);
  if (sources.empty() || pixels == 0) return;
  // An identity table makes gamma lookups pointless, so sfGamma is dropped for this call only and
  // targetFlags_ is left unchanged.
  const TSampleFlags targetFlags = gammaIsIdentity_ ? targetFlags_ & ~TSampleFlags::sfGamma : targetFlags_;
  // The context points at member tables, so it is valid only for the length of this call.
  const TRowContext context{sourceBits_, targetBits_, sourceFlags_, targetFlags, &gammaTable_, &yCbCrTables_};
  converter_(context, sources, static_cast<uint8_t*>(target), pixels, pixelMask);
}

void TColorManager::TransformRow(const void* source, void* target, uint32_t pixels, uint8_t pixelMask) {
  const void* const sources[1] = {source};
  TransformRow(std::span<const void* const>(sources), target, pixels, pixelMask);
}

// Side 0 means the source; any other value means the target. For example, 1 sample at 6 bits gives
// pfCustom, 3 samples at 5 bits give pf15bit, and 2 samples always give pfCustom.
TPixelFormat TColorManager::BitmapFormatFor(int side) const {
  const unsigned samples = side == 0 ? sourceSamples_ : targetSamples_;
  const unsigned bits = side == 0 ? sourceBits_ : targetBits_;
  switch (samples) {
    case 1:
      if (bits == 1) return TPixelFormat::pf1bit;
      if (bits <= 4) return TPixelFormat::pf4bit;
      if (bits >= 8) return TPixelFormat::pf8bit;
      return TPixelFormat::pfCustom;
    case 3:
      return bits <= 5 ? TPixelFormat::pf15bit : TPixelFormat::pf24bit;
    case 4:
      return bits >= 8 ? TPixelFormat::pf32bit : TPixelFormat::pfCustom;
    default:
      return TPixelFormat::pfCustom;
  }
}

void TColorManager::ConfigureYCbCr(std::span<const float> coefficients, uint8_t horizontalFactor,
                                   uint8_t verticalFactor) {
  // Copies up to the shorter of the two lengths: extra values are ignored and missing ones keep
  // their earlier value. This happens even when the factors below are rejected.
  for (size_t i = 0; i < coefficients.size() && i < coefficients_.size(); ++i) coefficients_[i] = coefficients[i];
  auto valid = [](uint8_t factor) { return factor == 1 || factor == 2 || factor == 4; };
  if (!valid(horizontalFactor) || !valid(verticalFactor)) RaiseConversionError(strings::kInvalidSubsampling);
  // The horizontal factor may not be below the vertical one: (4, 2) is accepted, while (2, 4)
  // raises.
  if (horizontalFactor < verticalFactor) RaiseConversionError(strings::kVerticalSubsampling);
  horizontalSubsampling_ = horizontalFactor;
  verticalSubsampling_ = verticalFactor;
}

void TColorManager::ConfigureGamma(float imageGamma, float screenGamma) {
  // A zero or negative gamma falls back to 1.0 for the image and 2.2 for the screen.
  fileGamma_ = imageGamma > 0 ? imageGamma : 1.0f;
  screenGamma_ = screenGamma > 0 ? screenGamma : 2.2f;
  BuildGammaTable(gammaTable_, fileGamma_, screenGamma_, sourceBits_, targetBits_);
  gammaIsIdentity_ = true;
  // The table counts as identity only when each entry equals its own index.
  for (size_t i = 0; i < gammaTable_.size(); ++i) gammaIsIdentity_ = gammaIsIdentity_ && gammaTable_[i] == i;
}

namespace {

// Reads entries of raw palette data, never beyond the buffers it was given.
class TPaletteSource {
 public:
  TPaletteSource(std::span<const std::span<const uint8_t>> buffers, TPaletteLayout layout, bool bgrOrder)
      : buffers_(buffers), bgrOrder_(bgrOrder) {
    const auto value = static_cast<uint8_t>(layout);
    // Layouts past plPlanar16x4 leave available_ at 0, so every entry reads as black.
    if (value > static_cast<uint8_t>(TPaletteLayout::plPlanar16x4)) return;  // unknown layout: no entries
    // This relies on the enum order: every layout from plPacked16x3 up holds 16-bit samples.
    wide_ = value >= static_cast<uint8_t>(TPaletteLayout::plPacked16x3);
    const bool planar = layout == TPaletteLayout::plPlanar8x3 || layout == TPaletteLayout::plPlanar8x4 ||
                        layout == TPaletteLayout::plPlanar16x3 || layout == TPaletteLayout::plPlanar16x4;
    const size_t sampleSize = wide_ ? 2 : 1;
    if (planar) {
      if (buffers.size() < 3) return;
      planar_ = true;
      stride_ = sampleSize;
      // Planar data has one buffer per component, and the shortest one limits the count: buffers
      // of 16, 16 and 12 bytes with 16-bit samples give 6 entries.
      available_ = std::min({buffers[0].size(), buffers[1].size(), buffers[2].size()}) / stride_;
    } else {
      if (buffers.empty()) return;
      const bool four = layout == TPaletteLayout::plPacked8x4 || layout == TPaletteLayout::plPacked16x4;
      // Four-sample layouts skip the fourth sample. For example, plPacked16x4 has a stride of 8,
      // so a 100-byte buffer holds 12 entries.
      stride_ = sampleSize * (four ? 4 : 3);
      available_ = buffers[0].size() / stride_;
    }
  }

  bool Wide() const { return wide_; }
  size_t Available() const { return available_; }

  // The raw red, green and blue of entry k (k < Available()), 8 or 16 bits as stored.
  std::array<uint16_t, 3> Raw(size_t k) const {
    std::array<uint16_t, 3> rgb{};
    auto sample = [this](const uint8_t* p) -> uint16_t { return wide_ ? Load16(p) : *p; };
    if (planar_) {
      for (int c = 0; c < 3; ++c) rgb[c] = sample(buffers_[c].data() + k * stride_);
    } else {
      const uint8_t* entry = buffers_[0].data() + k * stride_;
      const size_t size = wide_ ? 2 : 1;
      // bgrOrder affects only packed data, where the first stored sample becomes blue; planar
      // buffers are always read as red, green, blue.
      for (int c = 0; c < 3; ++c) rgb[bgrOrder_ ? 2 - c : c] = sample(entry + c * size);
    }
    return rgb;
  }

 private:
  std::span<const std::span<const uint8_t>> buffers_;
  bool bgrOrder_;
  bool wide_ = false;
  bool planar_ = false;
  size_t stride_ = 1;
  size_t available_ = 0;
};

}  // namespace

TPaletteEntries TColorManager::MakePalette(std::span<const std::span<const uint8_t>> entries,
                                           TPaletteLayout layout, uint32_t entryCount, bool bgrOrder) const {
  const TPaletteSource source(entries, layout, bgrOrder);
  const bool gamma = HasFlag(targetFlags_, TSampleFlags::sfGamma);
  // The byte swap applies only to 16-bit entries. 8-bit values pass through unscaled, with gamma
  // applied only when the target has sfGamma.
  const bool swap = HasFlag(sourceFlags_, TSampleFlags::sfSwapBytes);
  auto component = [&](uint16_t raw) -> uint8_t {
    uint8_t v;
    if (source.Wide())
      v = Scale16To8(swap ? Swap16(raw) : raw);
    else
      v = static_cast<uint8_t>(raw);
    return gamma ? gammaTable_[v] : v;
  };
  // Entry k of the data, or black where the data or the given count ends.
  const size_t usable = std::min<size_t>(entryCount, source.Available());
  auto entryAt = [&](size_t k) {
    TPaletteEntry entry;
    if (k < usable) {
      const auto rgb = source.Raw(k);
      entry.peRed = component(rgb[0]);
      entry.peGreen = component(rgb[1]);
      entry.peBlue = component(rgb[2]);
    }
    return entry;
  };

  // Entries past 256 are dropped.
  const uint32_t count = std::min<uint32_t>(entryCount, 256);
  TPaletteEntries palette(count);
  const uint32_t sourceMax = (1u << sourceBits_) - 1;
  const uint32_t targetMax = (1u << targetBits_) - 1;
  // For example, with a 4-bit source and a 2-bit target, sourceMax is 15 and targetMax is 3. The
  // palette gets 4 entries, taken from source entries 0, 5, 10 and 15, whatever count was asked
  // for.
  if (targetBits_ <= 8 && sourceMax != targetMax) {
    // Index i of the target depth stands for source index i × M_s div M_t,
    // as the packed-bit conversion maps it. For sources deeper than 8 bits
    // that index lies beyond the 256 entries a palette holds, so it is taken
    // straight from the data rather than from the palette being built.
    palette.assign(targetMax + 1, TPaletteEntry{});
    for (uint32_t i = 0; i <= targetMax; ++i)
      palette[i] = entryAt(MulDivWord(static_cast<uint16_t>(i), static_cast<uint16_t>(sourceMax),
                                      static_cast<uint16_t>(targetMax)));
  } else {
    // Reached when the maxima are equal or the target is deeper than 8 bits; entries map one to
    // one.
    for (uint32_t k = 0; k < count; ++k) palette[k] = entryAt(k);
  }
  return palette;
}

TPaletteEntries TColorManager::MakePalette(std::span<const uint8_t> entries, TPaletteLayout layout,
                                           uint32_t entryCount, bool bgrOrder) const {
  const std::span<const uint8_t> buffers[1] = {entries};
  return MakePalette(std::span<const std::span<const uint8_t>>(buffers), layout, entryCount, bgrOrder);
}

TPaletteEntries TColorManager::BuildGreyPalette(bool whiteFirst) const {
  // The depth is capped at 8. For example, 2 bits with 1 sample gives top 3 and step 85, so the
  // greys are 0, 85, 170 and 255, reversed when whiteFirst is set.
  const unsigned depth = std::min(8u, static_cast<unsigned>(targetBits_) * targetSamples_);
  const unsigned top = (1u << depth) - 1;
  const unsigned step = 255 / top;
  const bool gamma = HasFlag(targetFlags_, TSampleFlags::sfGamma);
  TPaletteEntries palette(top + 1);
  for (unsigned i = 0; i <= top; ++i) {
    // Gamma is looked up at the 8-bit grey level step × i, not at the index.
    const uint8_t value = gamma ? gammaTable_[step * i] : static_cast<uint8_t>(step * i);
    TPaletteEntry& entry = palette[whiteFirst ? top - i : i];
    entry.peRed = entry.peGreen = entry.peBlue = value;
  }
  return palette;
}

}  // namespace zembo
