/*
 * Defines the one helper that raises EGraphicCompression with a message.
 */
#include "compression/decoder.h"

namespace zembo {

void RaiseCompressionError(const std::string& message) { throw EGraphicCompression(message); }

}  // namespace zembo
