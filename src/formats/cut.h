// Dr. Halo cut images: 8-bit indexed, run-length encoded rows, with the
// colours in a palette file of the same name and the extension ".pal".
#pragma once

#include <cstdint>
#include <string>

#include "graphic/raster_graphic.h"

namespace zembo {

class TCUTGraphic : public TRasterGraphic {
 public:
  static constexpr TReaderTraits kTraits = TReaderTraits("TCUTGraphic", "CUT").PlatformReadError();
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TCUTGraphic() : TRasterGraphic(kTraits) {}

  // The format has no signature: the class is found by the extension only.
  static bool RecognizesStream(TStream& stream);
  // Notes the palette file's name (the extension replaced by ".pal"), then loads.
  void LoadFromFileStream(const std::string& fileName, TStream& stream) override;
  // Width and height; the platform's read error when the stream ends before them.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

  const std::string& PaletteFileName() const { return paletteFileName_; }

 protected:
  // Colours from the palette file LoadFromFile noted, else grey levels.
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

 private:
  TPaletteEntries ReadPalette() const;

  std::string paletteFileName_;
};

}  // namespace zembo
