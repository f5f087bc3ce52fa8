// Alias/Wavefront RLA images: a 740-byte big-endian header, a table with the
// offset of every scanline, and the scanlines, each holding the run-length
// coded red, green and blue channels (and a matte channel when there is one)
// one after another. Rows run bottom-up or top-down as the active window
// says; channels of 8 bits, or of up to 16 bits stored as a plane of high
// bytes followed by a plane of low bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphic/raster_graphic.h"

namespace zembo {

class TRLAGraphic : public TRasterGraphic {
 public:
  static constexpr TReaderTraits kTraits =
      TReaderTraits("TRLAGraphic", "RLA").PlatformReadError().EmptyOnBadHeader();
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TRLAGraphic() : TRasterGraphic(kTraits) {}

  // More than 740 bytes from the position, revision 0xFFFE and the channel
  // space "rgb" or "xyz" in any letter case.
  static bool RecognizesStream(TStream& stream);
  // False for the channel space "xyz"; any other space parses (one other
  // than "rgb" leaves the scheme at ssNone).
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

  // The header's gamma text as a number, read with a point as the decimal
  // separator whatever the user's locale; none when the text is not a
  // finite number (blanks around it are allowed).
  static std::optional<float> ParseGammaText(std::string_view text);

 protected:
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

 private:
  struct Header {
    int16_t activeLeft = 0, activeRight = 0, activeBottom = 0, activeTop = 0;
    int16_t colorChannels = 0;
    int16_t matteChannels = 0;
    uint16_t revision = 0;
    std::string gamma;
    std::string channelSpace;  // in lower case
    int16_t channelBits = 0;
  };

  static Header ParseHeader(const uint8_t* bytes);

  Header header_;
  unsigned channels_ = 0;         // channels decoded per scanline: 3, or 4 with the matte
  unsigned bytesPerSample_ = 1;   // 2 for channels of more than 8 bits
  std::vector<uint32_t> offsets_; // of every scanline, from the base position
};

}  // namespace zembo
