// The LZW decoders. A code names a string of bytes: the single-byte codes
// name themselves, every later code the string of an earlier code plus one
// byte. Two codes steer the table: Clear starts it over, end-of-information
// marks the end of the data.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "compression/decoder.h"

namespace zembo {

// TIFF strip data: codes packed most significant bit first; Clear = 256,
// end-of-information = 257, new strings from 258. Codes start 9 bits wide
// and grow one code early: to 10 bits once entry 510 has been stored, to 11
// after 1022, to 12 after 2046. A full table (4096 entries) takes no new
// strings until the next Clear.
//
// One DecodeBlock takes one whole strip and starts with a fresh table; it
// ends at end-of-information, or when the input or the output is used up.
// Codes beyond the next free one are skipped; a string that would run past
// the output is cut there, and output the data never reaches is left as it
// was. Leaves source and dest where they were.
//
// Strips of the first TIFF writers hold old-style data instead: codes packed
// least significant bit first, widths growing one code later, as in GIF
// data of 8-bit pixels. Each strip says which it is by its first bytes (see
// IsOldStyle); old-style strips are decoded as TGIFLZWDecoder(8, true) does.
class TGIFLZWDecoder;

class TTIFFLZWDecoder : public TDecoder {
 public:
  TTIFFLZWDecoder();
  ~TTIFFLZWDecoder() override;
  TTIFFLZWDecoder(const TTIFFLZWDecoder&) = delete;
  TTIFFLZWDecoder& operator=(const TTIFFLZWDecoder&) = delete;

  // Whether a strip's data is old-style: it starts with Clear packed least
  // significant bit first.
  static bool IsOldStyle(const uint8_t* source, int32_t inputSize);

  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}

  // The bytes the last DecodeBlock wrote from the start of dest.
  size_t OutputProduced() const { return outputProduced_; }

 private:
  // As in the GIF decoder, each string is where it was last written; the
  // single-byte codes name bytes of a table of their own.
  struct Entry {
    const uint8_t* string;
    uint32_t length;
  };

  void DecodeNewStyle(const uint8_t* source, uint8_t* dest, int32_t inputSize, int32_t outputCount);

  size_t outputProduced_ = 0;
  std::array<Entry, 4096> table_{};
  std::unique_ptr<TGIFLZWDecoder> oldStyle_;  // made for the first old-style strip
};

// GIF image data: codes packed least significant bit first, n = the minimum
// code size from the file; Clear = 2^n, end-of-information = 2^n + 1, new
// strings from 2^n + 2. Codes start n + 1 bits wide and grow by one bit once
// the table entry 2^width - 1 has been stored, up to 12 bits. A full table
// (4095) stays full: each further string replaces entry 4095 until the next
// Clear.
//
// One DecodeBlock takes the whole data of one image (its sub-blocks joined)
// and starts with a fresh table. End-of-information and codes beyond the next
// free one are skipped, so decoding ends only when the input or the output
// is used up; a string that would run past the output is cut there, and
// output the data never reaches is left as it was. Leaves source and dest
// where they were. A decoder made to end at end-of-information (old-style
// TIFF strips) stops there instead of skipping it.
class TGIFLZWDecoder : public TDecoder {
 public:
  // Sizes above this leave no room in a 4096-entry table: such data decodes
  // to nothing (the GIF reader refuses it before).
  static constexpr uint8_t kLargestMinimumCodeSize = 11;

  explicit TGIFLZWDecoder(uint8_t minimumCodeSize, bool endsAtEndOfInformation = false)
      : minimumCodeSize_(minimumCodeSize), endsAtEndOfInformation_(endsAtEndOfInformation) {}

  // For a caller that sets every byte past OutputProduced itself: strings
  // are then copied a whole 16-byte word at a time, which may leave bytes
  // of the next strings past the produced output (never past the output's
  // end). The output produced is the same.
  void AllowWritingAhead() { writesAhead_ = true; }

  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}

  // The same decoding with the data handed over in pieces, so that it need
  // not lie in one block: Start with the output and the size of the whole
  // data, then Continue with each piece in turn. A piece before the last
  // (the one that reaches the data's end) is used up but for at most its
  // last 7 bytes, which the caller hands over again in front of the next
  // piece; Continue answers the bytes it used. The output is the one
  // DecodeBlock makes from the pieces joined.
  void Start(uint8_t* dest, int32_t outputCount, int64_t inputSize);
  size_t Continue(const uint8_t* piece, size_t size);
  // Whether decoding has ended: the output is full, the codes have ended
  // (the last piece, or end-of-information for a decoder made to stop
  // there). Further pieces are not looked at.
  bool Finished() const { return finished_; }

  uint8_t MinimumCodeSize() const { return minimumCodeSize_; }
  // The bytes written so far from the start of dest. (InputUsed is
  // DecodeBlock's.)
  size_t OutputProduced() const { return outputProduced_; }

 private:
  // A table string is kept as the place in the output where it was written
  // last: every new string is an earlier output plus the byte after it, so
  // strings are copied whole instead of being walked byte by byte. The
  // single-byte codes name bytes of a table of their own, so that they take
  // the same path as the longer strings.
  struct Entry {
    const uint8_t* string;
    uint32_t length;
  };

  template <bool writesAhead>
  size_t Decode(const uint8_t* piece, size_t size);

  uint8_t minimumCodeSize_;
  bool endsAtEndOfInformation_;
  bool writesAhead_ = false;
  size_t outputProduced_ = 0;
  std::array<Entry, 4096> table_{};

  // Where decoding stands between pieces.
  uint8_t* outStart_ = nullptr;
  uint8_t* outEnd_ = nullptr;
  uint8_t* out_ = nullptr;
  uint64_t bits_ = 0;  // the unread bits of the input taken so far, bitCount_ of them
  uint32_t bitCount_ = 0;
  uint32_t width_ = 0;
  uint32_t nextFree_ = 0;
  const uint8_t* previous_ = nullptr;
  uint32_t previousLength_ = 0;
  uint32_t decodable_ = 0;
  int64_t deferredTo_ = -1;
  int64_t inputSize_ = 0;
  int64_t pieceStart_ = 0;  // the offset in the data of the next piece's first byte
  bool finished_ = true;
};

}  // namespace zembo
