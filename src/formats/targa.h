// Truevision Targa images: colour-mapped, true-colour and grey, uncompressed
// or run-length encoded. The only graphic that also writes its own format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphic/raster_graphic.h"

namespace zembo {

class TTargaGraphic : public TRasterGraphic {
 public:
  static constexpr TReaderTraits kTraits =
      TReaderTraits("TTargaGraphic", "TGA").PlatformReadError().PreparingStage();
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TTargaGraphic() : TRasterGraphic(kTraits) {}

  // The 18-byte header's image type, colour-map type, colour-map entry size
  // and pixel depth, with more than 18 bytes from the position.
  static bool RecognizesStream(TStream& stream);
  // Always answers true; a header cut short raises the stream's read error.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;
  // Writes the bitmap as a run-length encoded file, rows from the top.
  void SaveToStream(TStream& stream) const override;

 protected:
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

 private:
  struct Header {
    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 0;
    uint16_t colorMapOrigin = 0;  // the index of the map's first entry
    uint16_t colorMapLength = 0;
    uint8_t colorMapEntrySize = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelDepth = 0;
    uint8_t descriptor = 0;
  };

  // How the stored rows become bitmap rows.
  struct RowLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    bool greyAlpha = false;  // 16-bit grey: grey and alpha, expanded to 32 bits
    bool topDown = false;    // the first stored row is the top row
    bool mirrored = false;   // pixels stored right to left
    bool withAlpha = false;
    size_t pixelSize = 0;        // bytes of a stored pixel
    size_t bitmapPixelSize = 0;  // bytes of a bitmap pixel
  };

  static Header ParseHeader(const uint8_t* bytes);
  static RowLayout LayoutOf(const Header& header);
  void ReadColorMap(TByteSource& source, const Header& header);
  void ReadRawRows(TByteSource& source, const Header& header);
  void DecodeRunLengthRows(TByteSource& source, const Header& header);

  Header header_;
};

}  // namespace zembo
