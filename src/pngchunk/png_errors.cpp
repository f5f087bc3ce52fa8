/*
 * Turns a zlib result code (Z_VERSION_ERROR -6 up to Z_NEED_DICT 2) into a short text with the
 * number; an unknown code gives an empty string.
 */
#include "pngchunk/png_errors.h"

namespace zembo {

std::string ZLIBErrorDescription(int code) {
  switch (code) {
    case -6: return "incompatible version (-6)";
    case -5: return "buffer error (-5)";
    case -4: return "insufficient memory (-4)";
    case -3: return "data error (-3)";
    case -2: return "stream error (-2)";
    case -1: return "file error (-1)";
    case 0: return "(0)";
    case 1: return "stream end (1)";
    case 2: return "need dictionary (2)";
    default: return "";
  }
}

}  // namespace zembo
