// The limits every reader, decoder and container works within. A file may
// declare any size; these decide what we are willing to allocate for it, so
// that no file can make a load take unbounded memory or time.
//
// The defaults suit a desktop program: the largest picture is 2^28 pixels
// (16384 x 16384, 1 GiB at 32 bits). Fuzzing harnesses and tests set smaller
// ones; the setting is process-wide.
#pragma once

#include <cstdint>
#include <string_view>

namespace zembo {

struct TReaderLimits {
  // The largest picture a reader allocates, in pixels (width x height).
  uint64_t maxPixels = uint64_t{1} << 28;
  // The most a reader, decoder or container allocates for its own work
  // besides the picture: buffers of packed data, planes, tables, palettes.
  uint64_t maxWorkingBytes = uint64_t{1} << 30;
  // The largest single piece of packed data a reader takes in one go: a
  // strip, tile, chunk or block of the file.
  uint64_t maxChunkBytes = uint64_t{256} << 20;
};

const TReaderLimits& ReaderLimits();
void SetReaderLimits(const TReaderLimits& limits);

// Sets the limits for its lifetime and restores the previous ones after.
class TScopedReaderLimits {
 public:
  explicit TScopedReaderLimits(const TReaderLimits& limits) : previous_(ReaderLimits()) {
    SetReaderLimits(limits);
  }
  ~TScopedReaderLimits() { SetReaderLimits(previous_); }
  TScopedReaderLimits(const TScopedReaderLimits&) = delete;
  TScopedReaderLimits& operator=(const TScopedReaderLimits&) = delete;

 private:
  TReaderLimits previous_;
};

// The refusals, raised as EInvalidGraphic before anything is allocated. Each
// names the format (name, "image" when empty), what the file declared and
// the limit it went over.
//
// A declared picture of more pixels than the limits allow. Zero sizes pass:
// they give an empty picture.
void CheckPixelLimit(uint64_t width, uint64_t height, std::string_view name);
// Working memory beyond the limit.
void CheckWorkingMemory(uint64_t bytes, std::string_view name);
[[noreturn]] void RaiseWorkingMemoryLimit(std::string_view name, uint64_t bytes);
// A single block of packed data beyond the limit.
[[noreturn]] void RaiseChunkLimit(std::string_view name, uint64_t bytes);

}  // namespace zembo
