// The run-length decoders. Each reads a control byte (or word), then copies a
// literal stretch of the input or repeats one value, and loops. Values are
// copied as stored: no decoder changes byte order.
//
// Every decoder stops at whichever comes first of the end of its input
// (inputSize bytes) and the end of its output (outputCount bytes, or pixels
// for Targa); a packet that would cross either end is cut there.
#pragma once

#include <cstdint>

#include "compression/decoder.h"

namespace zembo {

// Targa: count = (b AND 0x7F) + 1; bit 7 clear: count literal pixels; set: one
// pixel, count times. outputCount counts pixels. Moves source just past the
// last byte consumed. A packet that runs past the end of the output (one that
// crosses a row) is carried over into the next call, so a decoder instance
// serves the rows of one image in order; StartDecoding forgets such a packet.
class TTargaRLEDecoder : public TDecoder {
 public:
  // pixelBits: 8, 15, 16, 24 or 32; any other value decodes and encodes nothing.
  explicit TTargaRLEDecoder(uint32_t pixelBits);

  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  void StartDecoding() override;
  // Raw packets of distinct pixels, repeat packets of equal ones, at most 128
  // pixels each; never crosses the row.
  void EncodeBlock(const uint8_t* source, uint8_t* dest, uint32_t pixelCount, uint32_t& storedSize) override;

 private:
  uint32_t pixelSize_;  // bytes per pixel, 0 for an unknown depth
  // The rest of a packet cut off by the end of the previous output.
  uint32_t pendingCount_ = 0;
  bool pendingRepeat_ = false;
  uint8_t pendingPixel_[4] = {};
};

// PackBits: signed n; 0..127: n + 1 literal bytes; -127..-1: the next byte
// 1 - n times; -128 does nothing. Leaves source where it was.
class TPackbitsRLEDecoder : public TDecoder {
 public:
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}
  // The bytes the last DecodeBlock wrote from dest on; the rest is untouched.
  size_t OutputUsed() const { return outputUsed_; }

 private:
  size_t outputUsed_ = 0;
};

// PCX: a byte below 0xC0 is itself; 0xC0 + n repeats the next byte n times.
// Leaves source where it was. A run that goes on past the end of the output
// (runs may cross rows) is carried into the next call, so one instance serves
// the rows of an image in order; StartDecoding forgets such a run. A run
// whose value byte lies beyond the input is not taken.
class TPCXRLEDecoder : public TDecoder {
 public:
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  void StartDecoding() override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}

 private:
  uint32_t pendingCount_ = 0;
  uint8_t pendingValue_ = 0;
};

// SGI: count = control AND 0x7F; bit 7 set: count literal samples; clear: one
// sample count times; count 0 ends the row. Samples of 16 bits have 16-bit
// (big-endian) control words. Leaves source where it was.
class TSGIRLEDecoder : public TDecoder {
 public:
  // sampleBits: 8 or 16.
  explicit TSGIRLEDecoder(uint8_t sampleBits);

  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}

 private:
  uint8_t sampleBits_;
};

// Dr. Halo CUT, one row: a 2-byte length word (skipped), then count = b AND
// 0x7F; bit 7 clear: count literal bytes; set: the next byte count times; a
// zero byte ends the row. Moves source just past that zero byte. Packets
// beyond the end of the output are read and dropped, so that source still
// finds the next row.
class TCUTRLEDecoder : public TDecoder {
 public:
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}
};

// Paintshop Pro: b < 0x80: b literal bytes; else the next byte b - 0x80 times.
// Leaves source where it was.
class TPSPRLEDecoder : public TDecoder {
 public:
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}
};

// RLA: signed n; n < 0: -n literal bytes; else the next byte n + 1 times.
// Leaves source where it was.
class TRLADecoder : public TDecoder {
 public:
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}
};

}  // namespace zembo
