// CompuServe GIF (87a and 89a): the first image of the file as an 8-bit
// palette bitmap, in the colours of its local table, else of the global one.
// Animation, the image's place on the logical screen, transparency and every
// extension block are ignored.
#pragma once

#include <cstdint>

#include "graphic/raster_graphic.h"

namespace zembo {

class TGIFGraphic : public TRasterGraphic {
 public:
  static constexpr TReaderTraits kTraits =
      TReaderTraits("TGIFGraphic", "GIF").PlatformReadError().PreparingStage();
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TGIFGraphic() : TRasterGraphic(kTraits) {}

  // More than 22 bytes from the position, starting with "GIF" in either case.
  static bool RecognizesStream(TStream& stream);
  // False without the signature; true otherwise, also for a file without an
  // image. A size of 0 in the image descriptor is the logical screen's.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

 protected:
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

 private:
  // The bytes of the image's data sub-blocks from the source's position,
  // refused beyond the chunk limit, or beyond the working-memory limit
  // together with the other bytes the load needs (counted as one block,
  // however they are then read). The position is left where it was.
  uint64_t MeasureImageData(TByteSource& source, uint64_t otherWorkingBytes);
  // Decodes the total bytes of the sub-blocks into target, joined a piece at
  // a time; what the data does not reach becomes index 0.
  void DecodeImageData(TByteSource& source, uint64_t total, uint8_t* target, uint64_t pixels);

  uint8_t minimumCodeSize_ = 0;
};

}  // namespace zembo
