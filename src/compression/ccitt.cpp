#include "compression/ccitt.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/messages.h"

namespace zembo {

namespace {

// A code of the T.4 tables: its bits, most significant first, as a string.
struct TCode {
  int32_t value;
  const char* bits;
};

// Terminating codes, runs 0 to 63.
constexpr const char* kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};

constexpr const char* kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
};

// Make-up codes, runs 64 to 1728 in steps of 64.
constexpr const char* kWhiteMakeUp[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011",
};

constexpr const char* kBlackMakeUp[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",  "000000110100",
    "000000110101",  "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
};

// Extended make-up codes, both colours: runs 1792 to 2560.
constexpr const char* kExtendedMakeUp[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111",
};

// The end-of-line code, and the codes that can only be damage.
constexpr const char* kEndOfLine = "000000000001";
constexpr const char* kInvalid[4] = {"000000001", "0000000001", "00000000001", "000000000000"};

void AddCode(TStateArray& tree, const char* bits, int32_t value) {
  uint32_t node = 0;
  for (const char* bit = bits; *bit != '\0'; ++bit) {
    const int b = *bit - '0';
    if (tree[node].child[b] == 0) {
      tree[node].child[b] = static_cast<uint32_t>(tree.size());
      tree.push_back({{0, 0}, kCCITTInvalidCode});
    }
    node = tree[node].child[b];
  }
  tree[node].value = value;
}

TStateArray BuildTree(const char* const (&terminating)[64], const char* const (&makeUp)[27]) {
  TStateArray tree{{{0, 0}, kCCITTInvalidCode}};
  for (int32_t run = 0; run < 64; ++run) AddCode(tree, terminating[run], run);
  for (int32_t k = 0; k < 27; ++k) AddCode(tree, makeUp[k], 64 * (k + 1));
  for (int32_t k = 0; k < 13; ++k) AddCode(tree, kExtendedMakeUp[k], 64 * (k + 28));
  AddCode(tree, kEndOfLine, kCCITTEndOfLine);
  for (const char* code : kInvalid) AddCode(tree, code, kCCITTInvalidCode);
  return tree;
}

// Every kPeekBits-bit pattern starts with exactly one code: the entries a
// leaf at depth d covers are those whose first d bits are its code.
template <typename Entry>
void FillPeek(const TStateArray& tree, uint32_t node, uint32_t code, uint32_t depth, uint32_t peekBits,
              std::vector<Entry>& table) {
  const TStateEntry& n = tree[node];
  if ((n.child[0] == 0 && n.child[1] == 0) || depth == peekBits) {
    const uint32_t shift = peekBits - depth;
    std::fill(table.begin() + (code << shift), table.begin() + ((code + 1) << shift),
              Entry{static_cast<int16_t>(n.value), static_cast<uint16_t>(depth)});
    return;
  }
  for (uint32_t b = 0; b < 2; ++b)
    if (n.child[b] != 0) FillPeek(tree, n.child[b], (code << 1) | b, depth + 1, peekBits, table);
}

// Bytes with their bit order reversed, for FillOrder 2.
struct TReversedBytes {
  uint8_t byte[256];
  constexpr TReversedBytes() : byte{} {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      byte[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr TReversedBytes kReversed;

// A run longer than any row: sums of make-up codes stop growing here.
constexpr int32_t kLongestRun = int32_t{1} << 30;

// The codes of two-dimensional rows, looked up by their next seven bits.
// Seven zeros start an end-of-line code, the fill zeros before one, or
// damage; the extension codes (uncompressed mode) are not decoded.
enum class TMode : uint8_t { mVertical, mPass, mHorizontal, mExtension, mZeros };
struct TModeEntry {
  TMode mode;
  uint8_t length;
  int8_t offset;  // vertical modes: a1 - b1
};
constexpr uint32_t kModeBits = 7;

struct TModeTable {
  TModeEntry entry[1u << kModeBits];
  constexpr TModeTable() : entry{} {
    struct TModeCode {
      uint32_t bits;
      uint8_t length;
      TMode mode;
      int8_t offset;
    };
    constexpr TModeCode kCodes[] = {
        {0b1, 1, TMode::mVertical, 0},        {0b011, 3, TMode::mVertical, 1},
        {0b010, 3, TMode::mVertical, -1},     {0b001, 3, TMode::mHorizontal, 0},
        {0b0001, 4, TMode::mPass, 0},         {0b000011, 6, TMode::mVertical, 2},
        {0b000010, 6, TMode::mVertical, -2},  {0b0000011, 7, TMode::mVertical, 3},
        {0b0000010, 7, TMode::mVertical, -3}, {0b0000001, 7, TMode::mExtension, 0},
        {0b0000000, 7, TMode::mZeros, 0},
    };
    for (const TModeCode& code : kCodes) {
      const uint32_t shift = kModeBits - code.length;
      for (uint32_t i = code.bits << shift; i < ((code.bits + 1) << shift); ++i)
        entry[i] = {code.mode, code.length, code.offset};
    }
  }
};
constexpr TModeTable kModes;

// Sets pixels from..to-1 of the row (from < to) to black.
inline void FillBlack(uint8_t* row, uint32_t from, uint32_t to) {
  uint8_t* first = row + from / 8;
  uint8_t* last = row + (to - 1) / 8;
  const uint8_t head = static_cast<uint8_t>(0xFF >> (from % 8));
  const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - (to - 1) % 8));
  if (first == last) {
    *first |= head & tail;
  } else {
    *first |= head;
    if (last - first > 1) std::memset(first + 1, 0xFF, static_cast<size_t>(last - first - 1));
    *last |= tail;
  }
}

// Adds a changing element at pos (never left of the last one): one at the
// last one's place undoes it, a run of no pixels.
inline void AddChange(uint32_t* list, uint32_t& count, uint32_t pos) {
  if (count > 0 && list[count - 1] == pos)
    --count;
  else
    list[count++] = pos;
}

}  // namespace

TCCITTDecoder::TCCITTDecoder(uint32_t faxOptions, bool reverseBits, bool alignRowsToWords, uint32_t rowWidth)
    : faxOptions_(faxOptions),
      reverseBits_(reverseBits),
      alignRowsToWords_(alignRowsToWords),
      rowWidth_(rowWidth),
      tables_(SharedTables()) {}

struct TCCITTDecoder::TCodeTables {
  TStateArray whiteTree = BuildTree(kWhiteTerminating, kWhiteMakeUp);
  TStateArray blackTree = BuildTree(kBlackTerminating, kBlackMakeUp);
  TPeekTable whitePeek = TPeekTable(size_t{1} << kPeekBits);
  TPeekTable blackPeek = TPeekTable(size_t{1} << kPeekBits);
  TCodeTables() {
    FillPeek(whiteTree, 0, 0, 0, kPeekBits, whitePeek);
    FillPeek(blackTree, 0, 0, 0, kPeekBits, blackPeek);
  }
};

const TCCITTDecoder::TCodeTables& TCCITTDecoder::SharedTables() {
  static const TCodeTables tables;
  return tables;
}

const TStateArray& TCCITTDecoder::WhiteTree() const { return tables_.whiteTree; }
const TStateArray& TCCITTDecoder::BlackTree() const { return tables_.blackTree; }

void TCCITTDecoder::BeginBlock(const uint8_t* source, uint8_t* dest, int32_t inputSize, int32_t outputCount) {
  const size_t inputBytes = inputSize > 0 ? static_cast<size_t>(inputSize) : 0;
  const size_t outputBytes = outputCount > 0 ? static_cast<size_t>(outputCount) : 0;
  if (outputBytes > 0) std::memset(dest, 0, outputBytes);
  inStart_ = source;
  inNext_ = source;
  inEnd_ = source + inputBytes;
  bits_ = 0;
  bitCount_ = 0;
  inputEnded_ = inputBytes == 0;
  white_ = true;
  rowBytes_ = (size_t{rowWidth_} + 7) / 8;
  rowStart_ = dest;
  outEnd_ = dest + outputBytes;
  rowDone_ = 0;
  rowRoom_ = static_cast<uint32_t>(std::min<uint64_t>(rowWidth_, uint64_t{outputBytes} * 8));
}

void TCCITTDecoder::Refill() {
  if (inEnd_ - inNext_ >= 8) {
    uint64_t word = 0;
    if (reverseBits_)
      for (int i = 0; i < 8; ++i) word = (word << 8) | kReversed.byte[inNext_[i]];
    else
      for (int i = 0; i < 8; ++i) word = (word << 8) | inNext_[i];
    bits_ |= word >> bitCount_;
    inNext_ += (63 - bitCount_) >> 3;
    bitCount_ |= 56;
    return;
  }
  for (; bitCount_ <= 56 && inNext_ < inEnd_; ++inNext_, bitCount_ += 8) {
    const uint8_t byte = reverseBits_ ? kReversed.byte[*inNext_] : *inNext_;
    bits_ |= uint64_t{byte} << (56 - bitCount_);
  }
}

int TCCITTDecoder::ReadBit() {
  if (bitCount_ == 0) {
    Refill();
    if (bitCount_ == 0) {
      inputEnded_ = true;
      return -1;
    }
  }
  const int bit = static_cast<int>(bits_ >> 63);
  bits_ <<= 1;
  --bitCount_;
  return bit;
}

size_t TCCITTDecoder::BytesConsumed() const {
  return static_cast<size_t>(inNext_ - inStart_) - bitCount_ / 8;
}

void TCCITTDecoder::AlignInput(bool alignToWord) {
  // Loads are whole bytes, so the bits left of the current byte are the
  // count's remainder.
  const uint32_t partial = bitCount_ % 8;
  bits_ <<= partial;
  bitCount_ -= partial;
  if (alignToWord && BytesConsumed() % 2 == 1) {
    if (bitCount_ < 8) Refill();
    if (bitCount_ < 8) {
      inputEnded_ = true;
      return;
    }
    bits_ <<= 8;
    bitCount_ -= 8;
  }
  if (bitCount_ == 0 && inNext_ == inEnd_) inputEnded_ = true;
}

int32_t TCCITTDecoder::DecodeRun() {
  const TPeekEntry* const table = white_ ? tables_.whitePeek.data() : tables_.blackPeek.data();
  int32_t sum = 0;
  for (;;) {
    if (bitCount_ < kPeekBits) Refill();
    const TPeekEntry entry = table[bits_ >> (64 - kPeekBits)];
    if (bitCount_ < entry.length || bitCount_ == 0) {
      inputEnded_ = true;
      return sum;
    }
    // Make-up codes that fill the rest of a row may be left without their
    // terminating code of 0 before an end-of-line code: the run is what
    // they add up to, and the end-of-line code is read next.
    if (entry.value < 0 && sum > 0) return sum;
    bits_ <<= entry.length;
    bitCount_ -= entry.length;
    if (entry.value < 0) {
      zeroCode_ = entry.length == 12 && entry.value == kCCITTInvalidCode;
      return entry.value;
    }
    if (entry.value < 64) return sum + entry.value;
    sum = std::min(sum + entry.value, kLongestRun);
  }
}

bool TCCITTDecoder::WriteRun(uint32_t n) {
  const uint32_t left = rowWidth_ - rowDone_;
  if (n > left) n = left;
  const uint32_t from = rowDone_;
  rowDone_ += n;
  if (!white_) {
    // Black: set pixels from..to-1 of the row, within what the output holds.
    const uint32_t to = std::min(rowDone_, rowRoom_);
    if (from < to) FillBlack(rowStart_, from, to);
  }
  return rowDone_ == rowWidth_;
}

void TCCITTDecoder::NextRow() {
  const size_t room = static_cast<size_t>(outEnd_ - rowStart_);
  rowStart_ += std::min(rowBytes_, room);
  rowDone_ = 0;
  rowRoom_ = static_cast<uint32_t>(std::min<uint64_t>(rowWidth_, uint64_t{static_cast<size_t>(outEnd_ - rowStart_)} * 8));
}

bool TCCITTFax3Decoder::SkipPastEndOfLine() {
  for (int zeros = 0; zeros < 11;) {
    const int bit = ReadBit();
    if (bit < 0) break;
    zeros = bit == 0 ? zeros + 1 : 0;
  }
  while (ReadBit() == 0) {
  }
  return !inputEnded_;
}

void TCCITTFax3Decoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) {
  BeginBlock(source, dest, inputSize, outputCount);
  inputUsed_ = 0;
  damaged_ = false;
  if (rowWidth_ == 0) return;
  if ((faxOptions_ & 1) != 0) {
    BeginChanges(static_cast<size_t>(inEnd_ - inStart_));
    DecodeBlock2D();
    inputUsed_ = BytesConsumed();
    return;
  }
  bool afterEndOfLine = false;
  while (!inputEnded_ && rowStart_ < outEnd_) {
    // Each row follows an end-of-line code: eleven or more zeros and a one.
    // A row that ended at one starts right after it.
    if (!afterEndOfLine && !SkipPastEndOfLine()) break;
    afterEndOfLine = false;
    white_ = true;
    for (;;) {
      const int32_t run = DecodeRun();
      if (run >= 0) {
        if (WriteRun(static_cast<uint32_t>(run)) || inputEnded_) break;
        white_ = !white_;
      } else {
        // An end-of-line code ends the row early; so does damage, after
        // which the next end-of-line code is looked for. Twelve zeros are
        // the fill before an end-of-line code: the next row starts after
        // its 1.
        afterEndOfLine = run == kCCITTEndOfLine;
        if (run == kCCITTInvalidCode && zeroCode_) {
          while (ReadBit() == 0) {
          }
          afterEndOfLine = true;
        }
        break;
      }
    }
    NextRow();
  }
  inputUsed_ = BytesConsumed();
}

void TCCITTMHDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) {
  BeginBlock(source, dest, inputSize, outputCount);
  inputUsed_ = 0;
  if (rowWidth_ == 0) return;
  // Runs alternate white and black, every row starting with white; invalid
  // codes and end-of-line codes are passed over (they flip the colour too).
  while (!inputEnded_ && rowStart_ < outEnd_) {
    const int32_t run = DecodeRun();
    if (run > 0 && WriteRun(static_cast<uint32_t>(run))) {
      // Each row starts on a fresh input byte, or word.
      NextRow();
      AlignInput(alignRowsToWords_);
      white_ = false;  // flipped to white below
    }
    white_ = !white_;
  }
  inputUsed_ = BytesConsumed();
}

void TCCITTDecoder::NoteDamage() {
  damaged_ = true;
  if (warned_) return;
  warned_ = true;
  ShowWarning("Warning", kFaxDataDamaged);
}

void TCCITTDecoder::BeginChanges(size_t inputBytes) {
  // Every changing element costs at least one bit of input, and a row has
  // fewer than its width: the lists never need more room than this, which
  // keeps a wide picture with little data from asking for much memory.
  const size_t room = static_cast<size_t>(std::min<uint64_t>(rowWidth_, uint64_t{inputBytes} * 8)) + 4;
  if (changes_.size() < room) {
    changes_.resize(room);
    reference_.resize(room);
  }
  std::fill_n(reference_.begin(), 3, rowWidth_);
  changeCount_ = 0;
}

TCCITTDecoder::TRowEnd TCCITTDecoder::DecodeRow1D() {
  uint32_t* const list = changes_.data();
  const uint32_t room = static_cast<uint32_t>(changes_.size() - 3);
  uint32_t count = 0;
  uint64_t pos = 0;
  white_ = true;
  TRowEnd end;
  for (;;) {
    const int32_t run = DecodeRun();
    if (run >= 0) {
      pos = std::min<uint64_t>(pos + static_cast<uint32_t>(run), rowWidth_);
      if (pos == rowWidth_) {
        end = TRowEnd::reFull;
        break;
      }
      if (inputEnded_) {
        end = TRowEnd::reInputEnded;
        break;
      }
      if (count == room) {
        end = TRowEnd::reBadCode;
        break;
      }
      AddChange(list, count, static_cast<uint32_t>(pos));
      white_ = !white_;
    } else if (run == kCCITTEndOfLine) {
      end = TRowEnd::reEndOfLine;
      break;
    } else if (zeroCode_) {
      // Fill zeros before the end-of-line code of a row that ends early.
      while (ReadBit() == 0) {
      }
      end = inputEnded_ ? TRowEnd::reInputEnded : TRowEnd::reEndOfLine;
      break;
    } else {
      end = TRowEnd::reBadCode;
      break;
    }
  }
  // A black run the row does not finish ends where the data left it.
  if (end != TRowEnd::reFull && (count & 1) != 0) AddChange(list, count, static_cast<uint32_t>(pos));
  changeCount_ = count;
  return end;
}

TCCITTDecoder::TRowEnd TCCITTDecoder::DecodeRow2D(bool endOfLines) {
  uint32_t* const list = changes_.data();
  const uint32_t* const reference = reference_.data();
  const uint32_t room = static_cast<uint32_t>(changes_.size() - 3);
  const int64_t width = rowWidth_;
  uint32_t count = 0;
  // a0, the changing element coded last: -1 is the white pixel imagined
  // before the row. black: the colour right of a0.
  int64_t a0 = -1;
  uint32_t black = 0;
  size_t next = 0;  // the first reference element right of a0
  TRowEnd end = TRowEnd::reFull;
  while (a0 < width) {
    // b1: the first changing element of the reference row right of a0 that
    // changes to the colour opposite a0's; even entries change to black.
    // a0 moves left of the last b1 only by a vertical mode to its left.
    while (next > 0 && reference[next - 1] > a0) --next;
    while (reference[next] <= a0) ++next;
    const size_t b = next + ((next ^ black) & 1);
    const int64_t b1 = reference[b], b2 = reference[b + 1];

    if (bitCount_ < kPeekBits) Refill();
    const TModeEntry mode = kModes.entry[bits_ >> (64 - kModeBits)];
    if (mode.length > bitCount_) {
      end = TRowEnd::reInputEnded;
      break;
    }
    if (mode.mode == TMode::mVertical) {
      const int64_t a1 = std::min(b1 + mode.offset, width);
      if (a1 < a0 || a1 < 0 || count == room) {
        end = TRowEnd::reBadCode;
        break;
      }
      bits_ <<= mode.length;
      bitCount_ -= mode.length;
      if (a1 < width) AddChange(list, count, static_cast<uint32_t>(a1));
      a0 = a1;
      black ^= 1;
    } else if (mode.mode == TMode::mPass) {
      bits_ <<= mode.length;
      bitCount_ -= mode.length;
      a0 = b2;
    } else if (mode.mode == TMode::mHorizontal) {
      bits_ <<= mode.length;
      bitCount_ -= mode.length;
      // Two runs: a0's colour, then the other.
      int32_t runs[2] = {0, 0};
      white_ = black == 0;
      runs[0] = DecodeRun();
      if (runs[0] >= 0 && !inputEnded_) {
        white_ = !white_;
        runs[1] = DecodeRun();
      }
      if (inputEnded_) {
        end = TRowEnd::reInputEnded;
        break;
      }
      if (runs[0] < 0 || runs[1] < 0) {
        // An end-of-line code amid the runs: the row is damaged, but the
        // next one starts after it.
        const int32_t code = runs[0] < 0 ? runs[0] : runs[1];
        if (endOfLines && (code == kCCITTEndOfLine || zeroCode_)) {
          if (code != kCCITTEndOfLine)
            while (ReadBit() == 0) {
            }
          NoteDamage();
          end = inputEnded_ ? TRowEnd::reInputEnded : TRowEnd::reEndOfLine;
        } else {
          end = TRowEnd::reBadCode;
        }
        break;
      }
      if (count + 2 > room) {
        end = TRowEnd::reBadCode;
        break;
      }
      const int64_t a1 = std::min(std::max<int64_t>(a0, 0) + runs[0], width);
      const int64_t a2 = std::min(a1 + runs[1], width);
      if (a1 < width) AddChange(list, count, static_cast<uint32_t>(a1));
      if (a2 < width) AddChange(list, count, static_cast<uint32_t>(a2));
      a0 = a2;
    } else if (mode.mode == TMode::mZeros) {
      if (bitCount_ >= 12 && (bits_ >> 52) == 1) {
        bits_ <<= 12;
        bitCount_ -= 12;
        end = endOfLines ? TRowEnd::reEndOfLine : TRowEnd::reEndOfBlock;
      } else if (endOfLines && bitCount_ >= 12 && (bits_ >> 52) == 0) {
        // Fill zeros before the end-of-line code of a row that ends early.
        while (ReadBit() == 0) {
        }
        end = inputEnded_ ? TRowEnd::reInputEnded : TRowEnd::reEndOfLine;
      } else {
        end = bitCount_ < 12 ? TRowEnd::reInputEnded : TRowEnd::reBadCode;
      }
      break;
    } else {
      end = TRowEnd::reBadCode;
      break;
    }
  }
  // A black run the row does not finish ends at a0.
  if (end != TRowEnd::reFull && (count & 1) != 0) AddChange(list, count, static_cast<uint32_t>(a0));
  changeCount_ = count;
  return end;
}

void TCCITTDecoder::FinishChangesRow() {
  const uint32_t* const list = changes_.data();
  const uint32_t count = changeCount_;
  for (uint32_t k = 0; k < count; k += 2) {
    const uint32_t from = list[k];
    const uint32_t to = std::min(k + 1 < count ? list[k + 1] : rowWidth_, rowRoom_);
    if (from < to) FillBlack(rowStart_, from, to);
  }
  std::swap(changes_, reference_);
  std::fill_n(reference_.begin() + count, 3, rowWidth_);
  changeCount_ = 0;
  NextRow();
}

void TCCITTFax3Decoder::DecodeBlock2D() {
  bool afterEndOfLine = false;
  while (!inputEnded_ && rowStart_ < outEnd_) {
    // As in one-dimensional data, each row follows an end-of-line code; the
    // bit after it tells how the row is coded.
    if (!afterEndOfLine && !SkipPastEndOfLine()) break;
    const int oneDimensional = ReadBit();
    if (oneDimensional < 0) break;
    const TRowEnd end = oneDimensional == 1 ? DecodeRow1D() : DecodeRow2D(true);
    FinishChangesRow();
    afterEndOfLine = end == TRowEnd::reEndOfLine;
    // After damage, the next row is the one after the next end-of-line code.
    if (end == TRowEnd::reBadCode || end == TRowEnd::reInputEnded) NoteDamage();
  }
}

void TCCITTFax4Decoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) {
  BeginBlock(source, dest, inputSize, outputCount);
  inputUsed_ = 0;
  damaged_ = false;
  if (rowWidth_ == 0) return;
  BeginChanges(static_cast<size_t>(inEnd_ - inStart_));
  while (rowStart_ < outEnd_) {
    const TRowEnd end = DecodeRow2D(false);
    FinishChangesRow();
    if (end == TRowEnd::reFull) continue;
    // The end-of-block code ends the strip; anything else cut it short.
    if (end != TRowEnd::reEndOfBlock) NoteDamage();
    break;
  }
  inputUsed_ = BytesConsumed();
}

}  // namespace zembo
