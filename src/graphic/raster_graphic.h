// The base class of every format reader: a bitmap whose format the class
// itself can recognise from a stream, without an instance.
#pragma once

#include <string>

#include "platform/bitmap.h"

namespace zembo {

class TRasterGraphic : public TBitmap {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  // The base answers false without reading. A reader's test must leave the
  // stream where it found it, whatever it answers.
  static bool RecognizesStream(TStream& stream);
  // Opens the file for reading (other writers denied), asks the class's
  // RecognizesStream and closes it again, also when the test raises.
  static bool RecognizesFile(const GraphicClass& readerClass, const std::string& fileName);
};

// Raises EInvalidGraphic with the message.
[[noreturn]] void RaiseFormatError(const std::string& message);
// Raises EInvalidGraphic with the pattern's fields filled ("%s").
[[noreturn]] void RaiseFormatErrorFmt(const char* pattern, std::initializer_list<std::string_view> args);

}  // namespace zembo
