#include "compression/lzw.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace zembo {

namespace {

constexpr uint32_t kLargestWidth = 12;
constexpr uint32_t kLastEntry = 4095;

// Strings copied a word at a time (TGIFLZWDecoder::AllowWritingAhead).
constexpr size_t kWord = 16;

// The strings of the single-byte codes, with a word's room after the last
// one for the decoders that read whole words.
struct TSingleBytes {
  uint8_t byte[256 + kWord];
  constexpr TSingleBytes() : byte{} {
    for (int i = 0; i < 256; ++i) byte[i] = static_cast<uint8_t>(i);
  }
};
constexpr TSingleBytes kSingleByteTable;
constexpr const uint8_t* kSingleBytes = kSingleByteTable.byte;

inline uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

template <size_t size>
inline void CopyWord(uint8_t* target, const uint8_t* source) {
  uint8_t word[size];
  std::memcpy(word, source, size);
  std::memcpy(target, word, size);
}

// Copies a string written earlier in the output. It ends at or before target,
// so no byte read here is one this copy writes; the word copies may write a
// byte twice (the last word overlaps the one before) but never past the end.
inline void CopyEarlier(uint8_t* target, const uint8_t* source, size_t length) {
  if (length >= 64) {
    std::memcpy(target, source, length);
  } else if (length >= 8) {
    for (size_t i = 0; i + 8 < length; i += 8) CopyWord<8>(target + i, source + i);
    CopyWord<8>(target + length - 8, source + length - 8);
  } else if (length >= 4) {
    CopyWord<4>(target, source);
    CopyWord<4>(target + length - 4, source + length - 4);
  } else {
    target[0] = source[0];
    target[length / 2] = source[length / 2];
    target[length - 1] = source[length - 1];
  }
}

// Copies a string written earlier in the output in whole words, the last
// one reaching up to kWord - 1 bytes past the string, which the caller has
// room for. The string ends at or before target, so a byte read past its end
// (output before target, or a byte this copy wrote) only goes to a place
// past the copy's end: the string itself arrives whole.
inline void CopyEarlierByWords(uint8_t* target, const uint8_t* source, size_t length) {
  if (length >= 64) {
    std::memcpy(target, source, length);  // long strings: the library's widest copy
    return;
  }
  size_t i = 0;
  do {
    CopyWord<kWord>(target + i, source + i);
    i += kWord;
  } while (i < length);
}

// Writes the string being defined, the previous one and its own first byte,
// and makes it the previous string. False when it fills the output, cut
// there.
template <bool writesAhead = false>
inline bool PutPreviousExtended(uint8_t*& out, uint8_t* const outEnd, const uint8_t*& previous,
                                uint32_t& previousLength) {
  const size_t length = size_t{previousLength} + 1;
  const size_t room = static_cast<size_t>(outEnd - out);
  if (writesAhead && length + kWord <= room) {
    CopyEarlierByWords(out, previous, previousLength);
  } else if (length > room) {
    std::memcpy(out, previous, room);
    out = outEnd;
    return false;
  } else {
    CopyEarlier(out, previous, previousLength);
  }
  out[previousLength] = previous[0];
  previous = out;
  previousLength = static_cast<uint32_t>(length);
  out += length;
  return out != outEnd;
}

}  // namespace

TTIFFLZWDecoder::TTIFFLZWDecoder() = default;
TTIFFLZWDecoder::~TTIFFLZWDecoder() = default;

bool TTIFFLZWDecoder::IsOldStyle(const uint8_t* source, int32_t inputSize) {
  // Clear (256) in 9 bits, low bits first: a zero byte, then a byte whose
  // lowest bit is set. New-style data starts with the same code high bits
  // first, 0x80.
  return inputSize >= 2 && source[0] == 0 && (source[1] & 1) != 0;
}

void TTIFFLZWDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) {
  if (IsOldStyle(source, inputSize)) {
    if (!oldStyle_) oldStyle_ = std::make_unique<TGIFLZWDecoder>(8, true);
    oldStyle_->DecodeBlock(source, dest, inputSize, outputCount);
    inputUsed_ = oldStyle_->InputUsed();
    outputProduced_ = oldStyle_->OutputProduced();
    return;
  }
  DecodeNewStyle(source, dest, inputSize, outputCount);
}

void TTIFFLZWDecoder::DecodeNewStyle(const uint8_t* source, uint8_t* dest, int32_t inputSize, int32_t outputCount) {
  constexpr uint32_t kClearCode = 256;
  constexpr uint32_t kFirstFree = 258;
  constexpr uint32_t kStartWidth = 9;
  constexpr uint32_t kTableSize = 4096;

  inputUsed_ = 0;
  outputProduced_ = 0;
  if (inputSize <= 0 || outputCount <= 0) return;

  const uint8_t* in = source;
  const uint8_t* const inEnd = source + inputSize;
  uint8_t* const outStart = dest;
  uint8_t* const outEnd = dest + outputCount;
  uint8_t* out = dest;

  // The unread bits sit at the top of `bits`, bitCount of them; below them
  // may lie more of the input, which later loads put there again.
  uint64_t bits = 0;
  uint32_t bitCount = 0;
  uint32_t width = kStartWidth;
  uint32_t mask = (1u << width) - 1;
  uint32_t nextFree = kFirstFree;
  // The previous code's string, just before out; none at the start and after
  // Clear, when `decodable` is 0 so that every code takes the slow path.
  const uint8_t* previous = nullptr;
  uint32_t previousLength = 0;
  uint32_t decodable = 0;
  Entry* const table = table_.data();
  for (uint32_t c = 0; c < 256; ++c) table[c] = {&kSingleBytes[c], 1};
  bool inputEnded = false;

  // A code beyond the table ends the codes taken with the current input
  // byte: the next code is taken no earlier than with the byte after. That
  // only shows at the end of the input, where codes still held in the last
  // byte are then not decoded. deferredTo is that earliest byte while it
  // lies ahead of the codes.
  const int64_t lastByte = int64_t{inputSize} - 1;
  int64_t deferredTo = -1;
  auto codeByte = [&] { return ((in - source) * 8 - int64_t{bitCount} - 1) >> 3; };

  // The new string: the previous one and the first byte of the one being
  // written. The width grows one code early: as soon as the next free code
  // is 2^width - 1. A full table takes no more.
  auto addEntry = [&] {
    if (nextFree >= kTableSize) return;
    table[nextFree] = {previous, previousLength + 1};
    ++nextFree;
    if (nextFree == mask && width < kLargestWidth) {
      ++width;
      mask = (1u << width) - 1;
    }
  };

  for (;;) {
    if (bitCount < width) {
      if (inEnd - in >= 8) {
        bits |= LoadBE64(in) >> bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;
      } else {
        for (; bitCount <= 56 && in < inEnd; ++in, bitCount += 8) bits |= uint64_t{*in} << (56 - bitCount);
        if (bitCount < width) {
          inputEnded = true;
          break;
        }
      }
    }
    const uint32_t code = static_cast<uint32_t>(bits >> (64 - width));
    bits <<= width;
    bitCount -= width;
    if (deferredTo >= 0) {
      const int64_t byte = codeByte();
      if (std::max(byte, deferredTo) > lastByte) {
        inputEnded = true;
        break;
      }
      if (byte >= deferredTo) deferredTo = -1;
    }

    // Most codes name a single byte or a string in the table, and follow
    // another: one path for both.
    if (code < decodable && code - kClearCode > 1) {
      const Entry entry = table[code];
      addEntry();
      const size_t room = static_cast<size_t>(outEnd - out);
      if (entry.length >= room) {
        std::memcpy(out, entry.string, room);
        out = outEnd;
        break;
      }
      CopyEarlier(out, entry.string, entry.length);
      previous = out;
      previousLength = entry.length;
      out += entry.length;
    } else if (code == kClearCode) {
      width = kStartWidth;
      mask = (1u << width) - 1;
      nextFree = kFirstFree;
      decodable = 0;
    } else if (code == kClearCode + 1) {
      break;  // end of information
    } else if (code < kClearCode) {
      // The first code after Clear (or of the strip).
      *out = static_cast<uint8_t>(code);
      previous = out++;
      previousLength = 1;
      decodable = nextFree;
      if (out == outEnd) break;
    } else if (code == nextFree && decodable != 0) {
      // The string being defined: the previous one and its own first byte.
      addEntry();
      if (!PutPreviousExtended(out, outEnd, previous, previousLength)) break;
    } else {
      // A code beyond the table, or a new string with no string before it
      // to build on: skipped.
      deferredTo = std::max(codeByte(), deferredTo) + 1;
    }
    if (decodable != 0) decodable = nextFree;
  }

  outputProduced_ = static_cast<size_t>(out - outStart);
  const int64_t bitsUsed = (in - source) * 8 - int64_t{bitCount};
  inputUsed_ = inputEnded ? static_cast<size_t>(inputSize)
                          : std::min<size_t>(static_cast<size_t>((bitsUsed + 7) / 8), static_cast<size_t>(inputSize));
}

void TGIFLZWDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) {
  inputUsed_ = 0;
  Start(dest, outputCount, inputSize);
  Continue(source, static_cast<size_t>(std::max(inputSize, 0)));
}

void TGIFLZWDecoder::Start(uint8_t* dest, int32_t outputCount, int64_t inputSize) {
  outputProduced_ = 0;
  outStart_ = out_ = dest;
  outEnd_ = dest + std::max(outputCount, 0);
  bits_ = 0;
  bitCount_ = 0;
  width_ = minimumCodeSize_ + 1u;
  nextFree_ = (1u << std::min(minimumCodeSize_, kLargestMinimumCodeSize)) + 2;
  previous_ = nullptr;
  previousLength_ = 0;
  decodable_ = 0;
  deferredTo_ = -1;
  inputSize_ = inputSize;
  pieceStart_ = 0;
  finished_ = minimumCodeSize_ > kLargestMinimumCodeSize || outputCount <= 0 || inputSize <= 0;
  if (finished_) return;
  // Sizes above 8 have literal codes above 255: each names its lowest byte.
  for (uint32_t c = 0; c < (1u << minimumCodeSize_); ++c) table_[c] = {&kSingleBytes[c & 0xFF], 1};
}

size_t TGIFLZWDecoder::Continue(const uint8_t* piece, size_t size) {
  if (finished_) return size;
  // Never more than the data holds.
  size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), inputSize_ - pieceStart_));
  const size_t used = writesAhead_ ? Decode<true>(piece, size) : Decode<false>(piece, size);
  outputProduced_ = static_cast<size_t>(out_ - outStart_);
  pieceStart_ += static_cast<int64_t>(used);
  return used;
}

template <bool writesAhead>
size_t TGIFLZWDecoder::Decode(const uint8_t* piece, size_t size) {
  const uint32_t clearCode = 1u << minimumCodeSize_;
  const uint32_t firstFree = clearCode + 2;
  const uint32_t startWidth = minimumCodeSize_ + 1u;

  const uint8_t* in = piece;
  const uint8_t* const inEnd = piece + size;
  uint8_t* const outEnd = outEnd_;
  uint8_t* out = out_;

  uint64_t bits = bits_;  // may hold more of the input above bitCount
  uint32_t bitCount = bitCount_;
  uint32_t width = width_;
  uint32_t mask = (1u << width) - 1;
  uint32_t nextFree = nextFree_;
  // The previous code's string, just before out; none at the start and after
  // Clear, when `decodable` is 0 so that every code takes the slow path.
  // Else it is the next free code: the codes below it, but Clear and
  // end-of-information, name a string.
  const uint8_t* previous = previous_;
  uint32_t previousLength = previousLength_;
  uint32_t decodable = decodable_;
  Entry* const table = table_.data();
  bool inputEnded = false;
  bool stopped = false;  // the output is full, or the codes end before the data does

  // A code the data cannot use (end-of-information, one beyond the next free
  // code) ends the codes taken with the current input byte: the next code is
  // taken no earlier than with the byte after. That only shows at the end of
  // the input, where codes still held in the last byte are then not decoded.
  // deferredTo is that earliest byte while it lies ahead of the codes. Bytes
  // are counted from the start of the data.
  const bool last = pieceStart_ + static_cast<int64_t>(size) >= inputSize_;
  const int64_t lastByte = inputSize_ - 1;
  int64_t deferredTo = deferredTo_;
  auto codeByte = [&] { return ((pieceStart_ + (in - piece)) * 8 - int64_t{bitCount} - 1) >> 3; };

  // The new string: the previous one and the first byte of the one being
  // written. A full table stays full, its last entry taking each new string.
  auto addEntry = [&] {
    table[nextFree] = {previous, previousLength + 1};
    if (nextFree == mask && width < kLargestWidth) {
      ++width;
      mask = (1u << width) - 1;
    }
    nextFree += nextFree < kLastEntry ? 1 : 0;
  };

  for (;;) {
    if (bitCount < width) {
      if (inEnd - in >= 8) {
        bits |= LoadLE64(in) << bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;
      } else {
        // A piece before the last stops here; its bytes from `in` come
        // again with the next piece.
        if (!last) break;
        for (; bitCount <= 56 && in < inEnd; ++in, bitCount += 8) bits |= uint64_t{*in} << bitCount;
        if (bitCount < width) {
          inputEnded = true;
          break;
        }
      }
    }
    const uint32_t code = static_cast<uint32_t>(bits) & mask;
    bits >>= width;
    bitCount -= width;
    if (deferredTo >= 0) {
      const int64_t byte = codeByte();
      if (std::max(byte, deferredTo) > lastByte) {
        inputEnded = true;
        stopped = true;
        break;
      }
      if (byte >= deferredTo) deferredTo = -1;
    }

    // Most codes name a single byte or a string in the table, and follow
    // another: one path for both.
    if (code < decodable && code - clearCode > 1) {
      const Entry entry = table[code];
      addEntry();
      const size_t room = static_cast<size_t>(outEnd - out);
      if (writesAhead && size_t{entry.length} + kWord <= room) {
        CopyEarlierByWords(out, entry.string, entry.length);
      } else if (entry.length >= room) {
        std::memcpy(out, entry.string, room);
        out = outEnd;
        stopped = true;
        break;
      } else {
        CopyEarlier(out, entry.string, entry.length);
      }
      previous = out;
      previousLength = entry.length;
      out += entry.length;
      decodable = nextFree;
    } else if (code == clearCode) {
      width = startWidth;
      mask = (1u << width) - 1;
      nextFree = firstFree;
      decodable = 0;
    } else if (code < clearCode) {
      // The first code after Clear (or of the data).
      *out = static_cast<uint8_t>(code);
      previous = out++;
      previousLength = 1;
      decodable = nextFree;
      if (out == outEnd) {
        stopped = true;
        break;
      }
    } else if (code == nextFree && decodable != 0) {
      // The string being defined: the previous one and its own first byte.
      addEntry();
      if (!PutPreviousExtended<writesAhead>(out, outEnd, previous, previousLength)) {
        stopped = true;
        break;
      }
      decodable = nextFree;
    } else {
      if (code == clearCode + 1 && endsAtEndOfInformation_) {
        stopped = true;
        break;
      }
      // End-of-information, a code beyond the table, or a new string with no
      // string before it to build on: skipped.
      deferredTo = std::max(codeByte(), deferredTo) + 1;
    }
  }

  out_ = out;
  const size_t used = static_cast<size_t>(in - piece);
  if (!last && !stopped) {
    // Only the bits not yet taken stay: the bytes from `in` are read again.
    bits_ = bitCount != 0 ? bits & (~uint64_t{0} >> (64 - bitCount)) : 0;
    bitCount_ = bitCount;
    width_ = width;
    nextFree_ = nextFree;
    previous_ = previous;
    previousLength_ = previousLength;
    decodable_ = decodable;
    deferredTo_ = deferredTo;
    return used;
  }
  finished_ = true;
  const int64_t size64 = pieceStart_ + static_cast<int64_t>(size);
  const int64_t bitsUsed = (pieceStart_ + static_cast<int64_t>(used)) * 8 - int64_t{bitCount};
  inputUsed_ = inputEnded ? static_cast<size_t>(size64)
                          : static_cast<size_t>(std::min<int64_t>((bitsUsed + 7) / 8, size64));
  return size;
}

}  // namespace zembo
