/*
 * Writes GIF files. The container picks GIF87a or GIF89a from its frames' versions, then writes
 * the header, the frames and the trailer. Each frame writes its extensions, its image descriptor,
 * any local colour table and then its pixels. The pixels pass through TLZWEncoder, which looks
 * strings up in a THashTable keyed by prefix code and pixel and packs variable-width codes, low
 * bit first, into a TGIFWriter. That writer cuts the bytes into sub-blocks of at most 255 bytes,
 * each with a length byte, and Compress flushes it before writing the 0 byte that ends the data.
 */
#include "gifcontainer/gif_writer.h"

#include <algorithm>
#include <exception>

#include "gifcontainer/gif_container.h"
#include "gifcontainer/gif_errors.h"
#include "platform/byte_order.h"

namespace zembo {

// --- streams ----------------------------------------------------------------------

int64_t TGIFStream::Read(void*, int64_t) { throw GIFException(gif_strings::kInvalidStreamOperation); }
// Every plain stream operation is refused, so the writer cannot be read, written or seeked as an
// ordinary stream.
int64_t TGIFStream::Write(const void*, int64_t) { throw GIFException(gif_strings::kInvalidStreamOperation); }
int64_t TGIFStream::Seek(int64_t, TSeekOrigin) { throw GIFException(gif_strings::kInvalidStreamOperation); }

TGIFWriter::~TGIFWriter() {
  // When an exception is already unwinding, the partial sub-block is dropped rather than risking a
  // second throw.
  if (std::uncaught_exceptions() > 0) return;
  try {
    Flush();
  } catch (const std::exception&) {
    // A destructor cannot report it; writers flush explicitly before this.
  }
}

void TGIFWriter::Flush() {
  // fill_ counts the length byte at index 0, so a fill_ of 1 means there is nothing to write. For
  // example, five data bytes give fill_ 6, a length byte of 5, and six bytes written.
  if (fill_ <= 1) return;
  buffer_[0] = static_cast<uint8_t>(fill_ - 1);
  target_.WriteBuffer(buffer_.data(), static_cast<int64_t>(fill_));
  fill_ = 1;
}

// --- LZW encoder ------------------------------------------------------------------

void TLZWEncoder::Output(TGIFWriter& writer, int code) {
  // Codes are packed low bit first. With a code size of 3 and an empty bucket, code 4 leaves 3
  // bits pending and writes no byte yet.
  bucket_ |= uint64_t(code) << bucketBits_;
  bucketBits_ += codeSize_;
  while (bucketBits_ >= 8) {
    writer.WriteByte(static_cast<uint8_t>(bucket_));
    bucket_ >>= 8;
    bucketBits_ -= 8;
  }
  // The decoder widens its codes once it has made the entry the next code
  // would need; it runs one entry behind the encoder.
  if (clearFlag_) {
    codeSize_ = initialCodeSize_;
    maxCode_ = (1 << codeSize_) - 1;
    clearFlag_ = false;
  } else if (nextFree_ > maxCode_) {
    ++codeSize_;
    maxCode_ = codeSize_ == 12 ? 4096 : (1 << codeSize_) - 1;
  }
}

template <bool kCheck>
int TLZWEncoder::EncodeRun(TGIFWriter& writer, const uint8_t* p, const uint8_t* end, int prefix, int colorCount) {
  // Reads the table's slots directly so the probe loop below avoids a call per pixel.
  const uint32_t* slots = table_.Slots();
  uint32_t current = static_cast<uint32_t>(prefix);
  while (p < end) {
    const uint32_t pixel = *p++;
    if (kCheck && pixel >= static_cast<uint32_t>(colorCount)) throw GIFException(gif_strings::kColorNotInTable);
    const uint32_t key = (current << 8) | pixel;
    uint32_t slot = THashTable::Slot(key);
    uint32_t value = slots[slot];
    // An empty slot never matches: no key reaches 0xFFFFF.
    while ((value >> 12) != key) {
      if (value == THashTable::kEmpty) break;
      slot = THashTable::NextSlot(slot);
      value = slots[slot];
    }
    if (value != THashTable::kEmpty) {
      current = value & 0xFFF;
      continue;
    }
    // The string plus this pixel is not in the table. The longest match is emitted, and the pixel
    // starts a new string.
    Output(writer, static_cast<int>(current));
    current = pixel;
    // When the table is full, no entry is added. The clear code is written at the current width,
    // and clearFlag_ then makes Output return to the initial width.
    if (nextFree_ > 4094) {
      table_.Clear();
      nextFree_ = clearCode_ + 2;
      clearFlag_ = true;
      Output(writer, clearCode_);
    } else {
      table_.Set(slot, key, static_cast<uint32_t>(nextFree_++));
    }
  }
  return static_cast<int>(current);
}

void TLZWEncoder::Compress(TStream& stream, std::span<const uint8_t> pixels, int width, int height,
                           bool interlaced, int bitsPerPixel, int colorCount) {
  // The minimum code size is 2, so 1-bit images are written as if they had 2 bits. For
  // bitsPerPixel 1: the byte is 2, the initial code size 3, the clear code 4 and the end code 5.
  const uint8_t codeSizeByte = static_cast<uint8_t>(std::max(bitsPerPixel, 2));
  stream.WriteBuffer(&codeSizeByte, 1);
  initialCodeSize_ = codeSizeByte + 1;
  codeSize_ = initialCodeSize_;
  maxCode_ = (1 << codeSize_) - 1;
  clearCode_ = 1 << (initialCodeSize_ - 1);
  endCode_ = clearCode_ + 1;
  clearFlag_ = false;
  bucket_ = 0;
  bucketBits_ = 0;

  TGIFWriter writer(stream);
  const size_t count = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
  // Without pixels, or when fewer are given than width times height, only the end code is written.
  if (count > 0 && pixels.size() >= count) {
    table_.Clear();
    nextFree_ = clearCode_ + 2;
    Output(writer, clearCode_);

    if (pixels[0] >= colorCount) throw GIFException(gif_strings::kColorNotInTable);
    // The first pixel is the starting prefix, so the first row encoded begins at index 1. In
    // interlaced order that row is row 0 as well, because pass 0 starts there.
    int prefix = pixels[0];
    // One row at a time: the rows in order, or in the interlace passes.
    auto encodeRow = [&](const uint8_t* row, int from, size_t length) {
      prefix = colorCount >= 256 ? EncodeRun<false>(writer, row + from, row + length, prefix, colorCount)
                                 : EncodeRun<true>(writer, row + from, row + length, prefix, colorCount);
    };
    bool first = true;
    auto encodeRowAt = [&](int y) {
      encodeRow(pixels.data() + size_t(y) * size_t(width), first ? 1 : 0, size_t(width));
      first = false;
    };
    if (!interlaced) {
      // The rows follow each other in memory: one run.
      encodeRow(pixels.data(), 1, count);
    } else {
      static constexpr int kStart[4] = {0, 4, 2, 1};
      static constexpr int kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass]) encodeRowAt(y);
    }
    // Emits the string still pending after the last pixel.
    Output(writer, prefix);
  }
  Output(writer, endCode_);
  // Writes the leftover bits of a partial byte. The flush then ensures the last sub-block precedes
  // the terminator.
  if (bucketBits_ > 0) writer.WriteByte(static_cast<uint8_t>(bucket_));
  bucket_ = 0;
  bucketBits_ = 0;
  writer.Flush();
  const uint8_t terminator = 0;
  stream.WriteBuffer(&terminator, 1);
}

// --- the frames and the image -----------------------------------------------------

void TGIFSubImage::SaveToStream(TStream& stream) const {
  // Extensions are written even for an empty frame, which writes nothing else.
  Extensions.SaveToStream(stream);
  if (Empty()) return;

  uint8_t packed = Descriptor.PackedFields;
  if (ColorMap.Count() == 0) {
    // Without a local table, only bits 0x40 (interlace, read back below) and 0x18 of the stored
    // fields are kept.
    packed &= 0x58;
  } else {
    // A frame with its own colours is written without interlace.
    packed = static_cast<uint8_t>(0x80 | (ColorMap.Optimized ? 0x20 : 0) | ((ColorMap.BitsPerPixel() - 1) & 0x07));
  }
  uint8_t descriptor[10];
  descriptor[0] = 0x2C;
  PutLE16(descriptor + 1, Descriptor.Left);
  PutLE16(descriptor + 3, Descriptor.Top);
  PutLE16(descriptor + 5, Descriptor.Width);
  PutLE16(descriptor + 7, Descriptor.Height);
  descriptor[9] = packed;
  stream.WriteBuffer(descriptor, 10);
  if (ColorMap.Count() > 0) ColorMap.SaveToStream(stream);

  int bits, colors;
  if (ColorMap.Count() > 0) {
    bits = ColorMap.BitsPerPixel();
    colors = ColorMap.Count();
  } else {
    // Without a local table, the frame uses the image's bit depth (8 when there is no image) and
    // allows every index below 2^bits.
    bits = image_ ? image_->BitsPerPixel() : 8;
    colors = 1 << bits;
  }
  TLZWEncoder encoder;
  encoder.Compress(stream, Data, Descriptor.Width, Descriptor.Height, (packed & 0x40) != 0, bits, colors);
}

void TGIFContainer::SaveToStream(TStream& stream) const {
  TGIFContainer& self = const_cast<TGIFContainer&>(*this);
  self.Progress(TProgressStage::psStarting, 0, false, {}, gif_strings::kSaving);
  try {
    int version = 0;
    // Any frame of version 2 makes the file GIF89a; otherwise it is GIF87a. A container without
    // frames is refused.
    if (Images.Count() > 0) {
      version = 1;
      for (const auto& frame : Images.Items()) {
        if (frame->Version() == 2) {
          version = 2;
          break;
        }
      }
    }
    if (version == 0) throw GIFException(gif_strings::kUnsupportedVersion);
    stream.WriteBuffer(version == 1 ? "GIF87a" : "GIF89a", 6);
    Header.SaveToStream(stream);
    Images.SaveToStream(stream);
    TGIFTrailer(&self).SaveToStream(stream);
  } catch (...) {
    self.Progress(TProgressStage::psEnding, 0, false, {}, "");
    throw;
  }
  self.Progress(TProgressStage::psEnding, 100, false, {}, "");
}

}  // namespace zembo
