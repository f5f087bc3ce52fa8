/*
 * Fills message patterns for the exception messages in one left-to-right pass over the pattern.
 */
#include "platform/exceptions.h"

namespace zembo {

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // A '%' at the very end, or before any other letter, is copied as it stands: "%x" stays "%x".
    if (c == '%' && i + 1 < pattern.size()) {
      char field = pattern[i + 1];
      if (field == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (field == 's' || field == 'd') {
        if (next != args.end()) out += *next++;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace zembo
