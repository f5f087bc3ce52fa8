/*
 * Turns a reader's error into an EInvalidGraphic exception. The message is either given ready or
 * built by filling a pattern's fields, and the three named helpers each fill one framework text
 * with the name they are given.
 */
#include "graphic/format_errors.h"

#include "graphic/graphic_strings.h"
#include "platform/exceptions.h"

namespace zembo {

void RaiseFormatError(const std::string& message) { throw EInvalidGraphic(message); }

void RaiseFormatErrorFmt(const char* pattern, std::initializer_list<std::string_view> args) {
  throw EInvalidGraphic(FormatText(pattern, args));
}

void RaiseInvalidImage(std::string_view name) { RaiseFormatErrorFmt(strings::kInvalidImage, {name}); }
void RaiseInvalidColorFormat(std::string_view name) { RaiseFormatErrorFmt(strings::kInvalidColorFormat, {name}); }
void RaiseStreamReadError(std::string_view name) { RaiseFormatErrorFmt(strings::kStreamReadError, {name}); }

}  // namespace zembo
