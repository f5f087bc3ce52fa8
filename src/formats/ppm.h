// Portable bitmaps, grey maps and pixel maps (P1 to P6), plain and raw.
#pragma once

#include <array>
#include <cstdint>

#include "graphic/raster_graphic.h"

namespace zembo {

class TPPMGraphic : public TRasterGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  // "P" and a digit from 1 to 6, with at least 11 bytes from the position.
  static bool RecognizesStream(TStream& stream);
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;

 private:
  struct Header {
    int magic = 0;           // the digit after "P"
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxValue = 1;   // 1 for bitmaps
  };

  uint8_t NextByte();
  uint8_t PeekNextByte() const;
  // Copies count bytes of the stream through the read buffer.
  void ReadBytes(uint8_t* target, size_t count);
  void SkipLine();
  // The next decimal number, skipping separators and comments.
  uint32_t ReadHeaderNumber();
  // The next sample of a plain file, scaled to 0..255 by the maximum.
  uint8_t ReadPlainSample();
  // The next pixel of a plain bitmap: one "0" or "1" character.
  bool ReadPlainBit();
  // Bytes the file can still deliver: the rest of the buffer and of the stream.
  uint64_t BytesLeft();
  bool AtEnd();
  void ReadHeader(Header& header);
  void DecodeRows(const Header& header);

  std::array<uint8_t, 4096> buffer_{};
  int32_t validCount_ = 0;
  int32_t readIndex_ = 4096;  // an empty buffer
  Header header_;
};

}  // namespace zembo
