// The errors a reader raises about a file, in one place: the framework's
// texts filled with the format's short name, and the limits' refusals, which
// name the limit and what the file declared.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zembo {

// Raises EInvalidGraphic with the message.
[[noreturn]] void RaiseFormatError(const std::string& message);
// Raises EInvalidGraphic with the pattern's fields filled ("%s").
[[noreturn]] void RaiseFormatErrorFmt(const char* pattern, std::initializer_list<std::string_view> args);

// "Cannot load image. Invalid or unexpected <name> image format."
[[noreturn]] void RaiseInvalidImage(std::string_view name);
// "Invalid color format in <name> file."
[[noreturn]] void RaiseInvalidColorFormat(std::string_view name);
// "Stream read error in <name> file."
[[noreturn]] void RaiseStreamReadError(std::string_view name);

// Refuses a declared picture of more pixels than the reader limits allow,
// naming the size and the limit. Zero sizes pass: they give an empty picture.
void CheckPixelLimit(uint64_t width, uint64_t height, std::string_view name);
// Refuse working memory or a single block of packed data beyond the limits.
[[noreturn]] void RaiseWorkingMemoryLimit(std::string_view name, uint64_t bytes);
[[noreturn]] void RaiseChunkLimit(std::string_view name, uint64_t bytes);
// Refuses working memory beyond the limit before it is allocated.
void CheckWorkingMemory(uint64_t bytes, std::string_view name);

}  // namespace zembo
