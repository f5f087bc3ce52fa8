// Truevision Targa images: colour-mapped, true-colour and grey, uncompressed
// or run-length encoded. The only graphic that also writes its own format.
#pragma once

#include <cstdint>

#include "graphic/raster_graphic.h"

namespace zembo {

class TTargaGraphic : public TRasterGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  // The 18-byte header's image type, colour-map type, colour-map entry size
  // and pixel depth, with more than 18 bytes from the position.
  static bool RecognizesStream(TStream& stream);
  // Always answers true; a header cut short raises the stream's read error.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;
  // Writes the bitmap as a run-length encoded file, rows from the top.
  void SaveToStream(TStream& stream) const override;

 private:
  struct Header {
    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 0;
    uint16_t colorMapLength = 0;
    uint8_t colorMapEntrySize = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelDepth = 0;
    uint8_t descriptor = 0;
  };

  static Header ReadHeader(TStream& stream);
  void ReadColorMap(TStream& stream, const Header& header);
  void ReadRawRows(TStream& stream, const Header& header);
  void DecodeRunLengthRows(TStream& stream, const Header& header);
};

}  // namespace zembo
