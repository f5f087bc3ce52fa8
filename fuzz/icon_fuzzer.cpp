#include "app/units.h"
#include "fuzz_load.h"
#include "platform/icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The units give icons their decoder for PNG entries.
  static bool initialized = (zembo::InitializeUnits(), true);
  (void)initialized;
  return zembo::fuzz::LoadAndWrite(zembo::TIcon::Class, data, size);
}
