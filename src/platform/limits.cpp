#include "platform/limits.h"

namespace zembo {

namespace {
TReaderLimits currentLimits;
}  // namespace

const TReaderLimits& ReaderLimits() { return currentLimits; }
void SetReaderLimits(const TReaderLimits& limits) { currentLimits = limits; }

}  // namespace zembo
