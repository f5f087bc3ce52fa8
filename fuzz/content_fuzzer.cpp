// Content detection over arbitrary bytes: every reader's test must answer
// without reading past the data and must leave the position alone.
#include <cstdlib>

#include "app/units.h"
#include "graphic/format_registry.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialized = (zembo::InitializeUnits(), true);
  (void)initialized;
  zembo::TMemoryStream stream(data, size);
  int64_t start = size > 0 ? data[0] % (size + 1) : 0;
  stream.SetPosition(start);
  try {
    zembo::FormatRegistry().ClassFromStream(stream);
  } catch (const zembo::Exception&) {
  }
  if (stream.Position() != start) std::abort();
  return 0;
}
