// The interface through which readers drive every decoder, and the error a
// decoder raises when the packed data cannot be unpacked.
//
// A decoder knows nothing about files: the reader reads the packed bytes into
// memory and points the decoder at them and at the output. What comes out is
// laid out exactly as the format's uncompressed rows would be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/exceptions.h"

namespace zembo {

class EGraphicCompression : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EGraphicCompression"; }
};

// Raises EGraphicCompression with the message.
[[noreturn]] void RaiseCompressionError(const std::string& message);

// Life cycle seen from a reader: construct, StartDecoding, one DecodeBlock per
// strip, row or plane, FinishDecoding, destroy.
class TDecoder {
 public:
  virtual ~TDecoder() = default;

  // Unpacks the inputSize bytes at source into dest, which has room for
  // outputCount bytes (pixels, for the Targa decoder). No decoder reads or
  // writes beyond these two sizes, whatever the packed data says; output it
  // does not produce is left as it was. Whether source moves past the bytes
  // consumed is part of each decoder's contract; dest is never moved by the
  // run-length decoders.
  virtual void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) = 0;
  virtual void FinishDecoding() {}
  virtual void StartDecoding() {}
  // Packs pixelCount pixels at source into dest (room for twice the row's
  // bytes) and reports the bytes written in storedSize. Only the Targa
  // decoder encodes; the others write nothing.
  virtual void EncodeBlock(const uint8_t* source, uint8_t* dest, uint32_t pixelCount, uint32_t& storedSize) = 0;
  virtual void StartEncoding() {}
  virtual void FinishEncoding() {}

  // The packed bytes the last DecodeBlock took from its input, whether or not
  // it moved source: a reader feeding the decoder from a stream consumes
  // exactly these and keeps the rest for the next call.
  size_t InputUsed() const { return inputUsed_; }

 protected:
  size_t inputUsed_ = 0;
};

}  // namespace zembo
