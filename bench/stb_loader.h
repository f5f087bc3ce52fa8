// stb_image as a peer: one compiled copy of it for every benchmark.
#pragma once

#include <string>

namespace zembo::bench {

// Loads the file once with stb_image and frees the pixels; answers empty, or
// stb_image's reason for refusing the file.
std::string LoadWithStbImage(const std::string& path);

}  // namespace zembo::bench
