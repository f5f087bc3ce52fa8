// The JPEG strip decoder on its own: whatever the tables and strips hold,
// it may only raise its own errors (never end the process), never read past
// a strip or write past its output. Buffers are sized exactly, so the
// address sanitizer sees any step over their ends.
//
// Input: 8 bytes of image fields, then the tables, the strips, each as a
// 16-bit length and its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/decoder.h"
#include "compression/tiff_jpeg.h"
#include "platform/exceptions.h"

namespace {

std::vector<uint8_t> Piece(const uint8_t*& data, size_t& size) {
  if (size < 2) {
    size = 0;
    return {};
  }
  size_t length = data[0] | (data[1] << 8);
  data += 2;
  size -= 2;
  if (length > size) length = size;
  std::vector<uint8_t> piece(data, data + length);
  data += length;
  size -= length;
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zembo;
  if (size < 8) return 0;
  TTIFFJPEGProperties p;
  p.PixelWidth = data[0] | ((data[1] & 0x03) << 8);
  p.PixelHeight = data[2] | ((data[3] & 0x03) << 8);
  p.RowsPerStrip = (data[3] >> 2) + 1;
  p.SampleCount = (data[4] & 3) + 1;
  p.SampleBits = (data[4] & 4) ? 12 : 8;
  p.PlaneLayout = (data[4] & 8) ? 2 : 1;
  constexpr uint32_t kPhotometrics[4] = {kPhotometricMinIsBlack, kPhotometricRGB, kPhotometricSeparated,
                                         kPhotometricYCbCr};
  p.Photometric = kPhotometrics[(data[4] >> 4) & 3];
  p.SubsamplingX = data[5] & 3;
  p.SubsamplingY = (data[5] >> 2) & 3;
  // Rows of the right size, or of any other.
  p.RowBytes = (data[6] & 1) ? p.PixelWidth * ((data[6] & 2) ? 3 : p.SampleCount) : data[7];
  data += 8;
  size -= 8;
  p.JPEGTableBytes = Piece(data, size);

  TTIFFJPEGDecoder decoder(&p);
  try {
    decoder.StartDecoding();
    for (int strip = 0; strip < 4 && size > 0; ++strip) {
      const std::vector<uint8_t> input = Piece(data, size);
      p.RowCursor = strip * p.RowsPerStrip;
      const uint32_t rows = p.RowCursor < p.PixelHeight ? std::min(p.RowsPerStrip, p.PixelHeight - p.RowCursor) : 1;
      std::vector<uint8_t> output(size_t{rows} * p.RowBytes);
      const uint8_t* source = input.data();
      uint8_t* dest = output.data();
      try {
        decoder.DecodeBlock(source, dest, static_cast<int32_t>(input.size()), static_cast<int32_t>(output.size()));
      } catch (const EGraphicCompression&) {
      } catch (const EInvalidGraphic&) {
      }
      if (source != input.data() || dest != output.data()) __builtin_trap();
    }
    decoder.FinishDecoding();
  } catch (const EGraphicCompression&) {
  } catch (const EInvalidGraphic&) {
  }
  return 0;
}
