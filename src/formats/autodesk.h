// Autodesk animation cels and pictures: a 32-byte header, a 256-entry palette
// of 6-bit components, then one palette index per pixel, top row first.
#pragma once

#include <cstdint>

#include "graphic/raster_graphic.h"

namespace zembo {

class TAutodeskGraphic : public TRasterGraphic {
 public:
  static constexpr TReaderTraits kTraits = TReaderTraits("TAutodeskGraphic", "Autodesk");
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TAutodeskGraphic() : TRasterGraphic(kTraits) {}

  // More than 32 bytes from the position, the magic 0x9119, 8 bits per pixel
  // and no compression.
  static bool RecognizesStream(TStream& stream);
  // Answers false unless the magic is there; depth and compression are not
  // tested, so a file chosen by its extension loads as if uncompressed.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

 protected:
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;
};

}  // namespace zembo
