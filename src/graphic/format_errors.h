// The errors a reader raises about a file, in one place: the framework's
// texts filled with the format's short name. The limits' refusals are
// declared beside the limits record, which this header brings along.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/limits.h"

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

}  // namespace zembo
