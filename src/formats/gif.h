// CompuServe GIF (87a and 89a): the first image of the file as an 8-bit
// palette bitmap, in the colours of its local table, else of the global one.
// Animation, the image's place on the logical screen, transparency and every
// extension block are ignored.
#pragma once

#include <cstdint>
#include <memory>

#include "graphic/raster_graphic.h"

namespace zembo {

class TGIFGraphic : public TRasterGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  // More than 22 bytes from the position, starting with "GIF" in either case.
  static bool RecognizesStream(TStream& stream);
  // False without the signature; true otherwise, also for a file without an
  // image. A size of 0 in the image descriptor is the logical screen's.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

 protected:
  std::string_view ShortName() const override { return "GIF"; }
  bool RaisesPlatformReadError() const override { return true; }
  bool ReportsPreparingStage() const override { return true; }
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

 private:
  // Joins the image's data sub-blocks, from the source's position, into one
  // block for the decoder, once the working-memory limit allows it besides
  // the other bytes the load needs.
  struct TImageData {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
  };
  TImageData GatherImageData(TByteSource& source, uint64_t otherWorkingBytes);

  uint8_t minimumCodeSize_ = 0;
};

}  // namespace zembo
