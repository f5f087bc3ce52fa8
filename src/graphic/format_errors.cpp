#include "graphic/format_errors.h"

#include "graphic/graphic_strings.h"
#include "platform/exceptions.h"
#include "platform/limits.h"

namespace zembo {

namespace {
constexpr const char* kTooManyPixels =
    "Cannot load image. The %s picture of %s x %s pixels is larger than the limit of %s pixels.";
constexpr const char* kTooMuchMemory =
    "Cannot load image. The %s file needs %s bytes of working memory; the limit is %s bytes.";
constexpr const char* kBlockTooLarge =
    "Cannot load image. A block of %s bytes in the %s file is larger than the limit of %s bytes.";

std::string_view NameOrDefault(std::string_view name) { return name.empty() ? "image" : name; }
}  // namespace

void RaiseFormatError(const std::string& message) { throw EInvalidGraphic(message); }

void RaiseFormatErrorFmt(const char* pattern, std::initializer_list<std::string_view> args) {
  throw EInvalidGraphic(FormatText(pattern, args));
}

void RaiseInvalidImage(std::string_view name) { RaiseFormatErrorFmt(strings::kInvalidImage, {name}); }
void RaiseInvalidColorFormat(std::string_view name) { RaiseFormatErrorFmt(strings::kInvalidColorFormat, {name}); }
void RaiseStreamReadError(std::string_view name) { RaiseFormatErrorFmt(strings::kStreamReadError, {name}); }

void CheckPixelLimit(uint64_t width, uint64_t height, std::string_view name) {
  const uint64_t limit = ReaderLimits().maxPixels;
  if (width == 0 || height <= limit / width) return;
  RaiseFormatErrorFmt(kTooManyPixels, {NameOrDefault(name), std::to_string(width), std::to_string(height),
                                       std::to_string(limit)});
}

void RaiseWorkingMemoryLimit(std::string_view name, uint64_t bytes) {
  RaiseFormatErrorFmt(kTooMuchMemory,
                      {NameOrDefault(name), std::to_string(bytes), std::to_string(ReaderLimits().maxWorkingBytes)});
}

void RaiseChunkLimit(std::string_view name, uint64_t bytes) {
  RaiseFormatErrorFmt(kBlockTooLarge,
                      {std::to_string(bytes), NameOrDefault(name), std::to_string(ReaderLimits().maxChunkBytes)});
}

void CheckWorkingMemory(uint64_t bytes, std::string_view name) {
  if (bytes > ReaderLimits().maxWorkingBytes) RaiseWorkingMemoryLimit(name, bytes);
}

}  // namespace zembo
