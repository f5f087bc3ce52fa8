/*
 * Reads and writes GIF sub-block chains, each block a length byte and up to 255 data bytes, ended
 * by a zero length. The same file also decodes a frame's LZW data into palette indices.
 * DecodeImageData reads the minimum code size and builds a TFrameDecoder that pulls codes straight
 * from the sub-blocks. It fills rows in order or in the four interlace passes, stopping early when
 * the data ends. It then consumes any pending end code and skips what is left, so the stream ends
 * up past the chain's terminator.
 */
#include "gifcontainer/gif_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "gifcontainer/gif_errors.h"
#include "platform/streams.h"

namespace zembo::gif_blocks {

// --- reading ---------------------------------------------------------------------

void ReadExact(TStream& stream, void* buffer, int64_t count) {
  // A count of zero or less reads nothing; a short read is an error.
  if (count > 0 && stream.Read(buffer, count) != count) throw GIFException(gif_strings::kPrematureEnd);
}

bool ReadByte(TStream& stream, uint8_t& value) { return stream.Read(&value, 1) == 1; }

void StepBack(TStream& stream) { stream.Seek(-1, TSeekOrigin::soCurrent); }

void Skip(TStream& stream, int64_t count) {
  const int64_t position = stream.Position();
  // The target is clamped to between 0 and the end of the stream, unless the stream already stands
  // past its end. For example, position 90 of a 100-byte stream with count 20 moves to 100.
  stream.SetPosition(std::clamp<int64_t>(position + count, 0, std::max(position, stream.Size())));
}

// Returns the first non-zero byte, or false when the stream ends first.
bool SkipZeros(TStream& stream, uint8_t& value) {
  while (ReadByte(stream, value))
    if (value != 0) return true;
  return false;
}

void SkipSubBlocks(TStream& stream) {
  uint8_t size;
  while (ReadByte(stream, size) && size != 0) Skip(stream, size);
}

// Each sub-block becomes one line, cut at an embedded zero byte. The 255-byte buffer holds the
// largest sub-block a length byte allows.
void ReadTextLines(TStream& stream, std::vector<std::string>& lines) {
  uint8_t size;
  while (ReadByte(stream, size) && size != 0) {
    char text[255];
    ReadExact(stream, text, size);
    lines.emplace_back(text, strnlen(text, size));
  }
}

// --- writing ---------------------------------------------------------------------

void WriteByte(TStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }

void WriteTextLines(TStream& stream, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // A line longer than 255 bytes is split: 600 bytes go out as 255, 255 and 90, and reading them
    // back gives three lines. An empty line writes no sub-block at all.
    for (size_t at = 0; at < line.size(); at += 255) {
      const size_t size = std::min<size_t>(255, line.size() - at);
      WriteByte(stream, static_cast<uint8_t>(size));
      stream.WriteBuffer(line.data() + at, static_cast<int64_t>(size));
    }
  }
  WriteByte(stream, 0);
}

// --- the frame's LZW decoder -------------------------------------------------------

namespace {

// GIF LZW, codes least significant bit first, read straight from the data
// sub-blocks: the buffer holds the last two bytes of the previous sub-block
// before the current one, so that a code may straddle them.
class TFrameDecoder {
 public:
  TFrameDecoder(TStream& stream, const TDecodeWarning& warning, int minimumCodeSize)
      : stream_(stream), warning_(warning), minimumCodeSize_(minimumCodeSize) {
    // The clear code is 2 to the power of the minimum code size, and the end code follows it. For
    // example, a size of 8 gives clear code 256, end code 257 and first free code 258.
    clear_ = 1 << std::min(minimumCodeSize, kLargestMinimumCodeSize);
    end_ = clear_ + 1;
  }

  // Sizes above 11 leave no room in a 4096-entry table: such data decodes to nothing.
  bool Usable() const { return minimumCodeSize_ <= kLargestMinimumCodeSize; }
  bool MetEndOfData() const { return zeroBlock_; }

  // The next index; -1 when the data ran out, -2 at the end code.
  int ReadIndex() {
    // A code's string is pushed in reverse, so the indices still on the stack are returned before
    // any new code is read.
    if (stackSize_ > 0) return stack_[--stackSize_];
    int code;
    // The first code is treated as a clear code, so the table is set up even when the data does
    // not begin with a clear code.
    if (firstCode_) {
      firstCode_ = false;
      code = clear_;
    } else {
      code = ReadCode();
    }
    if (code < 0) return code;

    if (code == clear_) {
      for (int i = 0; i < 4096; ++i) {
        prefix_[i] = 0;
        suffix_[i] = static_cast<uint16_t>(i < clear_ ? i : 0);
      }
      // Codes start one bit wider than the minimum size: a size of 8 gives 9-bit codes until the
      // next free code reaches 512.
      codeSize_ = minimumCodeSize_ + 1;
      limit_ = 2 * clear_;
      nextFree_ = clear_ + 2;
      // Repeated clear codes are skipped. The first code after a clear code is emitted as it
      // stands and adds no table entry.
      do {
        code = ReadCode();
      } while (code == clear_);
      if (code < 0) return code;
      firstChar_ = previousCode_ = code;
      return code;
    }

    if (code == end_) {
      // The rest of the chain is skipped only once, so a later call does not consume the data that
      // follows.
      if (!zeroBlock_) {
        SkipSubBlocks(stream_);
        zeroBlock_ = true;
      }
      return -2;
    }

    const int read = code;
    // A code one past the table stands for the previous string plus its own first index. That
    // first index is pushed last, and the chain is walked from the previous code.
    if (code >= nextFree_) {
      Push(firstChar_);
      code = previousCode_;
    }
    // Each entry's suffix is pushed while following its prefix chain down to a root index. An
    // entry that is its own prefix would never end.
    while (code >= clear_) {
      Push(suffix_[code]);
      if (code == prefix_[code]) throw GIFException(gif_strings::kCircularTable);
      code = prefix_[code];
    }
    firstChar_ = suffix_[code];
    Push(firstChar_);
    if (nextFree_ <= 4095) {
      prefix_[nextFree_] = static_cast<uint16_t>(previousCode_);
      suffix_[nextFree_] = static_cast<uint16_t>(firstChar_);
      ++nextFree_;
      // Width grows at 512, 1024, 2048 and 4096 codes; once the limit reaches 4096, codes stay at
      // 12 bits. The last entries are still filled until code 4095.
      if (nextFree_ >= limit_ && limit_ <= 4095) {
        limit_ *= 2;
        ++codeSize_;
      }
    }
    // The code as read is remembered, not the substituted previous code, so the next entry chains
    // to it.
    previousCode_ = read;
    return stack_[--stackSize_];
  }

 private:
  static constexpr int kLargestMinimumCodeSize = 11;

  void Push(int value) {
    // A chain longer than the table can only be a loop of entries.
    if (stackSize_ == static_cast<int>(stack_.size())) throw GIFException(gif_strings::kCircularTable);
    stack_[stackSize_++] = static_cast<uint16_t>(value);
  }

  int ReadCode() {
    // A short sub-block may not complete the code: take sub-blocks until it is.
    while (bitPosition_ + codeSize_ > 8 * bufferBytes_) {
      if (zeroBlock_) {
        // The under-run warning is raised only when no unread bits remain at all.
        if (bitPosition_ >= 8 * bufferBytes_) warning_(gif_strings::kBitBufferUnderRun);
        return -1;
      }
      uint8_t size;
      if (!ReadByte(stream_, size)) return -1;
      if (size == 0) zeroBlock_ = true;
      const int64_t left = stream_.Remaining();
      // A length beyond the stream's end is cut to what remains, so ReadExact does not throw.
      if (size > left) {
        warning_(gif_strings::kPrematureEnd);
        size = static_cast<uint8_t>(std::max<int64_t>(left, 0));
      }
      // The last two bytes are carried to the front, and the bit position moves back by the bytes
      // dropped. From the initial 2 bytes at bit 16, nothing is dropped and bit 16 is the new
      // block's first bit. After a full 257-byte buffer at bit 2050, the position becomes 2050 -
      // 2040 = 10.
      const int previous = bufferBytes_ - 2;
      buffer_[0] = buffer_[bufferBytes_ - 2];
      buffer_[1] = buffer_[bufferBytes_ - 1];
      ReadExact(stream_, buffer_.data() + 2, size);
      bufferBytes_ = 2 + size;
      bitPosition_ -= 8 * previous;
    }
    const int at = bitPosition_ >> 3;
    // A code of up to 12 bits starting at any bit of a byte spans at most 3 bytes. The buffer's 3
    // spare bytes keep at + 2 inside the array.
    const uint32_t bits = buffer_[at] | (buffer_[at + 1] << 8) | (buffer_[at + 2] << 16);
    const int code = static_cast<int>((bits >> (bitPosition_ & 7)) & ((1u << codeSize_) - 1));
    bitPosition_ += codeSize_;
    return code;
  }

  TStream& stream_;
  const TDecodeWarning& warning_;
  int minimumCodeSize_;
  int clear_, end_;
  int codeSize_ = 0, limit_ = 0, nextFree_ = 0;
  int previousCode_ = 0, firstChar_ = 0;
  bool firstCode_ = true;
  bool zeroBlock_ = false;
  // Two carried bytes, a sub-block, and room for the last code's reach.
  std::array<uint8_t, 2 + 255 + 3> buffer_{};
  int bufferBytes_ = 2;
  int bitPosition_ = 16;
  std::array<uint16_t, 4096> prefix_{};
  std::array<uint16_t, 4096> suffix_{};
  std::array<uint16_t, 4097> stack_{};
  int stackSize_ = 0;
};

}  // namespace

void DecodeImageData(TStream& stream, std::span<uint8_t> indices, int width, int height, bool interlaced,
                     const TDecodeWarning& warning) {
  uint8_t minimumCodeSize;
  // Without a code-size byte, the indices are left as they were.
  if (!ReadByte(stream, minimumCodeSize)) return;
  TFrameDecoder decoder(stream, warning, minimumCodeSize);
  // Unusable data is skipped whole, and the indices are left untouched.
  if (!decoder.Usable()) {
    SkipSubBlocks(stream);
    return;
  }
  auto fillRow = [&](int y) {
    uint8_t* row = indices.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const int index = decoder.ReadIndex();
      // Both the end of the data and the end code stop decoding. Rows not yet reached keep their
      // previous contents.
      if (index < 0) return false;
      row[x] = static_cast<uint8_t>(index);
    }
    return true;
  };
  [&] {
    if (!interlaced) {
      for (int y = 0; y < height; ++y)
        if (!fillRow(y)) return;
      return;
    }
    // The four passes fill rows 0, 8, 16, and so on; then 4, 12, and so on; then 2, 6, 10, and so
    // on; then every odd row. A height of 5 is filled in the order 0, 4, 2, 1, 3.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < height; y += kStep[pass])
        if (!fillRow(y)) return;
  }();
  // A pending end code and the rest of the data.
  decoder.ReadIndex();
  // When no end code was met, the remaining sub-blocks are skipped to reach the terminator.
  if (!decoder.MetEndOfData()) SkipSubBlocks(stream);
}

}  // namespace zembo::gif_blocks
