// zembo-convert: the zembo load, written to a PNG or BMP file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zembo {

class TPicture;

// The bitmap the clipboard would receive for the picture, encoded for the
// output file's extension (.png or .bmp). Raises with a clear message for
// other extensions and for pictures that hold no bitmap (metafiles).
std::vector<uint8_t> EncodePictureFor(const std::string& outputName, TPicture& picture);

// Loads input exactly as zembo does and writes output. Exceptions leave it.
void RunConvert(const std::string& input, const std::string& output);

}  // namespace zembo
