// The fax decoders: bilevel rows coded as the T.4 and T.6 fax standards
// code them, as TIFF stores them. A one-dimensional row is a sequence of
// runs, alternately white and black, starting with white; each run is any
// number of make-up codes (multiples of 64) and one terminating code (0 to
// 63). A two-dimensional row is coded against the row above it (the
// reference row): each code places the next changing element (a pixel whose
// colour differs from the one before it) relative to one of the reference
// row's, or passes over a pair of them, or holds two runs.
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

// The warning shown, once per image, when two-dimensional or Group 4 data
// holds a code that is not fax data or ends before its rows do.
inline constexpr const char* kFaxDataDamaged =
    "Fax decompression error. The data is damaged or cut off; the pixels it does not give are left white.";

// The code tables and the run writer both fax decoders share.
class TCCITTDecoder : public TDecoder {
 public:
  // faxOptions: the file's T4Options (Group 3: bit 0 set means rows may be
  // two-dimensional) or T6Options (Group 4). reverseBits: the packed bytes hold their first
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
  const TStateArray& WhiteTree() const;
  const TStateArray& BlackTree() const;

  // Whether the last block held codes that are not fax data or ended before
  // its rows did (two-dimensional and Group 4 data only).
  bool DataDamaged() const { return damaged_; }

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

  // Rows decoded as lists of changing elements: each list holds the
  // positions where the colour changes, ascending (the first a change to
  // black), ended by three copies of the row width, so that a search never
  // runs off the end.
  enum class TRowEnd { reFull, reEndOfLine, reBadCode, reInputEnded, reEndOfBlock };
  // Makes room for the rows of a block of inputBytes and starts with an all
  // white reference row.
  void BeginChanges(size_t inputBytes);
  // Decodes one one-dimensional row into the current list. An end-of-line
  // code ends it early (fill zeros before the code included); the rest of
  // the row is white.
  TRowEnd DecodeRow1D();
  // Decodes one two-dimensional row into the current list, against the
  // reference list. With endOfLines (Group 3), an end-of-line code ends the
  // row early; without (Group 4), an end-of-line code ends the block.
  TRowEnd DecodeRow2D(bool endOfLines);
  // Writes the current list's black runs into the current row, makes it the
  // reference row and moves the output to the next row.
  void FinishChangesRow();
  // Records damage, and warns the first time.
  void NoteDamage();

  std::vector<uint32_t> changes_;    // the current row's changing elements
  std::vector<uint32_t> reference_;  // the reference row's
  uint32_t changeCount_ = 0;
  bool damaged_ = false;
  bool warned_ = false;

  uint32_t faxOptions_;
  bool reverseBits_;
  bool alignRowsToWords_;
  uint32_t rowWidth_;
  // The trees and lookup tables: the same for every decoder, so built once
  // and shared.
  struct TCodeTables;
  static const TCodeTables& SharedTables();
  const TCodeTables& tables_;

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

// TIFF Compression 3: an end-of-line code
// precedes every row. A row ends when it is full or at an end-of-line code
// or an invalid code; the next row starts after the next end-of-line code,
// or, after a row that ended at one (fill zeros before it included), right
// after that code. Rows the data does not reach stay white.
// With T4Options bit 0 set, the bit after each end-of-line code tells how
// the row is coded: 1 one-dimensional, 0 two-dimensional against the row
// before it. A code that is not fax data ends such a row, and the rest of
// it is white.
class TCCITTFax3Decoder : public TCCITTDecoder {
 public:
  using TCCITTDecoder::TCCITTDecoder;
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;

 private:
  void DecodeBlock2D();
  // Reads up to and past the next end-of-line code (eleven or more zeros and
  // a one); false when the input ends first.
  bool SkipPastEndOfLine();
};

// TIFF Compression 4 (T.6): every row two-dimensional, the first against an
// all white row; no end-of-line codes, rows not aligned; the end-of-block
// code (two end-of-line codes) may end a strip early. The data cannot be
// resynchronised: after a code that is not fax data, the rest of the row
// and the strip is white.
class TCCITTFax4Decoder : public TCCITTDecoder {
 public:
  // faxOptions: the file's T6Options.
  TCCITTFax4Decoder(uint32_t faxOptions, bool reverseBits, uint32_t rowWidth)
      : TCCITTDecoder(faxOptions, reverseBits, false, rowWidth) {}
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
