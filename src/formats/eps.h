// Encapsulated PostScript files in the DOS binary layout: their TIFF preview
// picture. The PostScript program and a metafile preview are not read.
#pragma once

#include <cstdint>

#include "formats/tiff.h"

namespace zembo {

class TEPSGraphic : public TTIFFGraphic {
 public:
  static constexpr TReaderTraits kTraits =
      TReaderTraits("TEPSGraphic", "EPS").InvalidImageName("TIF/TIFF").PlatformReadError().PreparingStage();
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TEPSGraphic() : TTIFFGraphic(kTraits) {}

  // More than 30 bytes from the position, the binary header's magic number,
  // a TIFF section that starts at the header's end or later, of some length.
  static bool RecognizesStream(TStream& stream);
  // Reads the binary header (an exact read; a wrong magic number is the EPS
  // format error), then the TIFF section's directory, whose start is the
  // base of every TIFF offset.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

};

}  // namespace zembo
