// The fax decoders: bilevel rows coded with the one-dimensional modified
// Huffman code of the T.4 fax standard, as TIFF stores them. A row is a
// sequence of runs, alternately white and black, starting with white; each
// run is any number of make-up codes (multiples of 64) and one terminating
// code (0 to 63).
//
// Output: one bit per pixel, most significant first, 1 = black. Every row
// starts on a byte boundary; the unused low bits of a row's last byte are 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "compression/decoder.h"

namespace zembo {

// A node of a code tree: children for a 0 and a 1 bit (0 = none; the root
// is node 0 and never a child), and for a leaf the meaning of its code.
struct TStateEntry {
  uint32_t child[2];
  int32_t value;
};
using TStateArray = std::vector<TStateEntry>;

// What a leaf of the code trees means besides a run length.
inline constexpr int32_t kCCITTEndOfLine = -1;
inline constexpr int32_t kCCITTInvalidCode = -2;

// The code tables and the run writer both fax decoders share.
class TCCITTDecoder : public TDecoder {
 public:
  // faxOptions: the file's T4Options, kept for the reader (two-dimensional
  // coding is not decoded). reverseBits: the packed bytes hold their first
  // bit in the least significant position (FillOrder 2); they are reversed
  // as they are read; the caller's buffer is left as it is. alignRowsToWords: rows start
  // on 16-bit boundaries of the strip. rowWidth: pixels per row.
  TCCITTDecoder(uint32_t faxOptions, bool reverseBits, bool alignRowsToWords, uint32_t rowWidth);

  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}

  uint32_t FaxOptions() const { return faxOptions_; }
  bool ReverseBits() const { return reverseBits_; }
  bool AlignRowsToWords() const { return alignRowsToWords_; }
  uint32_t RowWidth() const { return rowWidth_; }

  // The code trees, built from the T.4 code tables: every bit sequence ends
  // in a leaf (a run length, kCCITTEndOfLine or kCCITTInvalidCode).
  const TStateArray& WhiteTree() const { return whiteTree_; }
  const TStateArray& BlackTree() const { return blackTree_; }

 protected:
  // Every code is at most 13 bits long: a run is decoded by looking up the
  // next 13 bits of input in a table made from the tree.
  static constexpr uint32_t kPeekBits = 13;
  struct TPeekEntry {
    int16_t value;    // the leaf's value
    uint16_t length;  // the code's length in bits
  };
  using TPeekTable = std::vector<TPeekEntry>;

  // Clears the output and sets up the input and the first row.
  void BeginBlock(const uint8_t* source, uint8_t* dest, int32_t inputSize, int32_t outputCount);
  // Decodes one run of the current colour: make-up codes and a terminating
  // code summed, or kCCITTEndOfLine or kCCITTInvalidCode. At the end of the
  // input, answers what was summed so far (a code cut by the end is dropped)
  // and sets inputEnded_.
  int32_t DecodeRun();
  // Writes n pixels of the current colour into the current row, never past
  // the row or the output; answers whether the row is complete.
  bool WriteRun(uint32_t n);
  // Moves the output to the start of the next row.
  void NextRow();
  // Reads one bit; -1 at the end of the input.
  int ReadBit();
  // Drops the unread bits of the current input byte (none at a byte
  // boundary), and with alignToWord also a byte that lies at an odd offset
  // from the start of the input.
  void AlignInput(bool alignToWord);
  // The bytes of input consumed, counting a byte partly read.
  size_t BytesConsumed() const;

  uint32_t faxOptions_;
  bool reverseBits_;
  bool alignRowsToWords_;
  uint32_t rowWidth_;
  TStateArray whiteTree_;
  TStateArray blackTree_;
  TPeekTable whitePeek_;
  TPeekTable blackPeek_;

  // The state of one block.
  bool white_ = true;
  const uint8_t* inStart_ = nullptr;
  const uint8_t* inNext_ = nullptr;  // the next byte to load
  const uint8_t* inEnd_ = nullptr;
  uint64_t bits_ = 0;      // loaded bits not yet read, at the top
  uint32_t bitCount_ = 0;  // how many
  bool inputEnded_ = false;
  bool zeroCode_ = false;  // the invalid code DecodeRun answered was twelve zeros
  uint8_t* rowStart_ = nullptr;
  uint8_t* outEnd_ = nullptr;
  uint32_t rowDone_ = 0;   // pixels of the current row decoded
  uint32_t rowRoom_ = 0;   // pixels of the current row the output holds
  size_t rowBytes_ = 0;

 private:
  void Refill();
};

// TIFF Compression 3 with one-dimensional coding: an end-of-line code
// precedes every row. A row ends when it is full or at an end-of-line code
// or an invalid code; the next row starts after the next end-of-line code,
// or, after a row that ended at one (fill zeros before it included), right
// after that code. Rows the data does not reach stay white.
class TCCITTFax3Decoder : public TCCITTDecoder {
 public:
  using TCCITTDecoder::TCCITTDecoder;
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
};

// TIFF Compression 2 (and 32771 with alignRowsToWords): no end-of-line
// codes; every row starts on a fresh input byte (or 16-bit word). Invalid
// codes are skipped.
class TCCITTMHDecoder : public TCCITTDecoder {
 public:
  using TCCITTDecoder::TCCITTDecoder;
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
};

}  // namespace zembo
