// TPNGChunkGraphic: a PNG file held as a list of chunk objects, drawn from
// the image memory its header chunk keeps. The platform picture creates it
// for ".png" files that no format reader claims.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphic.h"
#include "pngchunk/chunks.h"

namespace zembo {

enum class TPNGTransparencyMode : uint8_t { ptmNone, ptmBit, ptmPartial };

class TPNGChunkGraphic : public TGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  TPNGChunkGraphic();
  ~TPNGChunkGraphic() override;

  void LoadFromStream(TStream& stream) override;
  // The data of a platform bitmap the image was drawn on.
  void SaveToClipboardFormat(TClipboardData& out) const override;
  void Assign(const TGraphic& source) override;

  bool Empty() const override { return chunks_.empty(); }
  int32_t Width() const override;
  int32_t Height() const override;
  bool Transparent() const override { return TransparencyMode() != TPNGTransparencyMode::ptmNone; }

  TPNGTransparencyMode TransparencyMode() const;
  // The one transparent colour of the bit mode.
  TColor TransparentColor() const;

  const std::vector<std::unique_ptr<TChunk>>& Chunks() const { return chunks_; }
  // The first chunk of exactly that class, or nullptr.
  template <class T>
  T* ItemFromClass() const {
    for (const auto& chunk : chunks_) {
      const TChunk& item = *chunk;
      if (typeid(item) == typeid(T)) return static_cast<T*>(chunk.get());
    }
    return nullptr;
  }
  // The first chunk when it is the header, else nullptr.
  TChunkIHDR* Header() const;
  // The header, or EPNGHeaderNotPresent.
  TChunkIHDR& RequireHeader() const;
  // The image's colour table entry `index` of the PLTE chunk; EPngError beyond it.
  TPaletteEntry PaletteEntry(uint32_t index) const;

  // Maps stored 8-bit values to display values; identity until a gAMA chunk.
  std::array<uint8_t, 256> GammaTable{};
  // The way back, for writing.
  std::array<uint8_t, 256> InverseTable{};
  uint8_t InterlaceMethod = 0;

  // Settings for writing, kept with the graphic: the filters tried (bit n =
  // filter type n; Sub alone by default), the deflate level, and the largest
  // IDAT chunk, which is never below 65535 bytes.
  uint8_t FilterSet = 2;
  uint8_t CompressionLevel = 7;
  uint32_t MaxIdatSize() const { return maxIdatSize_; }
  void SetMaxIdatSize(uint32_t size) { maxIdatSize_ = std::max<uint32_t>(size, kSmallestMaxIdatSize); }
  static constexpr uint32_t kSmallestMaxIdatSize = 65535;

  // Gives the image a palette (PLTE, grey ramps): copied into its colour table.
  void SetPalette(const TPaletteEntries& palette);

 protected:
  void Draw(TCanvas& canvas, const TRect& rect) const override;

 private:
  void Clear();
  void DrawPlain(TCanvas& canvas, const TRect& rect) const;
  void DrawBit(TCanvas& canvas, const TRect& rect) const;
  void DrawPartial(TCanvas& canvas, const TRect& rect) const;

  std::vector<std::unique_ptr<TChunk>> chunks_;
  uint32_t maxIdatSize_ = kSmallestMaxIdatSize;
};

// The PNG object unit: registers the chunk classes and "PNG" with the picture
// registry; and takes both out again.
void InitializePNGChunkUnit();
void FinalizePNGChunkUnit();

}  // namespace zembo
