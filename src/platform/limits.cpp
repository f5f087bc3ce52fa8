/*
 * Keeps the process-wide reader limits and raises EInvalidGraphic with a formatted message when a
 * declared picture, a working-memory need or a packed block goes over them. The Check functions
 * compare and return quietly when within bounds; the Raise functions always throw, naming the
 * format, the declared amount and the current limit.
 */
#include "platform/limits.h"

#include <string>

#include "platform/exceptions.h"

namespace zembo {

namespace {
// One copy for the whole process; SetReaderLimits replaces it whole.
TReaderLimits currentLimits;

constexpr const char* kTooManyPixels =
    "Cannot load image. The %s picture of %s x %s pixels is larger than the limit of %s pixels.";
constexpr const char* kTooMuchMemory =
    "Cannot load image. The %s file needs %s bytes of working memory; the limit is %s bytes.";
constexpr const char* kBlockTooLarge =
    "Cannot load image. A block of %s bytes in the %s file is larger than the limit of %s bytes.";

std::string_view NameOrDefault(std::string_view name) { return name.empty() ? "image" : name; }
}  // namespace

const TReaderLimits& ReaderLimits() { return currentLimits; }
void SetReaderLimits(const TReaderLimits& limits) { currentLimits = limits; }

void CheckPixelLimit(uint64_t width, uint64_t height, std::string_view name) {
  const uint64_t limit = currentLimits.maxPixels;
  // Dividing the limit instead of multiplying cannot overflow: with a limit of 2^28 and a width of
  // 16384, limit / width is 16384, so a height of 16384 passes and 16385 throws. A zero width or
  // height passes.
  if (width == 0 || height <= limit / width) return;
  throw EInvalidGraphic(FormatText(kTooManyPixels, {NameOrDefault(name), std::to_string(width),
                                                    std::to_string(height), std::to_string(limit)}));
}

void CheckWorkingMemory(uint64_t bytes, std::string_view name) {
  // A need of exactly the limit passes.
  if (bytes > currentLimits.maxWorkingBytes) RaiseWorkingMemoryLimit(name, bytes);
}

void RaiseWorkingMemoryLimit(std::string_view name, uint64_t bytes) {
  throw EInvalidGraphic(FormatText(
      kTooMuchMemory, {NameOrDefault(name), std::to_string(bytes), std::to_string(currentLimits.maxWorkingBytes)}));
}

void RaiseChunkLimit(std::string_view name, uint64_t bytes) {
  throw EInvalidGraphic(FormatText(
      kBlockTooLarge, {std::to_string(bytes), NameOrDefault(name), std::to_string(currentLimits.maxChunkBytes)}));
}

}  // namespace zembo
