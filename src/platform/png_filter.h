// The filter choice for the true-colour rows of the PNG files we write: each
// row is filtered three ways besides none (Sub, Up and Paeth) and the way
// whose bytes, taken as signed values, add up to the least is kept, the usual
// cheap estimate of what compresses best. Average is left out: it seldom wins
// on photographs and costs as much as Paeth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zembo {

// How the rows are filtered. Both ways give the same bytes and choices; the
// vector way (SSE2, which every x86-64 processor has) does sixteen bytes at
// a time, the plain way is for other processors and for tests.
enum class TPngFilterCode : uint8_t { fcPlain, fcVector };

// True when this build has the vector way; otherwise fcVector runs the plain one.
bool HavePngFilterVectors();

class TPngRowFilter {
 public:
  // rowBytes: the samples of one row; pixelBytes: the bytes of one pixel
  // (1 to 16), the distance the Sub and Paeth filters look to the left.
  TPngRowFilter(size_t rowBytes, size_t pixelBytes, TPngFilterCode code = TPngFilterCode::fcVector);

  // Where the caller puts the samples of the next row (rowBytes of them).
  // The row before stays where it was, as the Up and Paeth filters need it,
  // so this is a different place on every call.
  uint8_t* NextRow();

  // The row put at NextRow(), filtered: the filter type byte, then the
  // filtered samples. Valid until the next call of NextRow().
  std::span<const uint8_t> Filter();

 private:
  uint8_t* Buffer(size_t index) { return base_ + index * stride_ + kLead; }

  // Every buffer's data starts this far into it, on a 64-byte boundary. The
  // bytes just before a row are zero: they are the pixels left of the row
  // (which PNG takes as zero), and the last of them is the filter type byte
  // of the unfiltered row (None is 0), so a row that is best left unfiltered
  // goes out from where it is.
  static constexpr size_t kLead = 64;

  size_t rowBytes_;
  size_t pixelBytes_;
  bool vector_;
  size_t stride_ = 0;
  std::vector<uint8_t> storage_;
  uint8_t* base_ = nullptr;
  // Which of the two row buffers holds the current row: the other one holds
  // the row above it.
  size_t current_ = 1;
};

}  // namespace zembo
