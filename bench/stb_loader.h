// stb_image as a peer: one compiled copy of it for every benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zembo::bench {

// Loads the file once with stb_image and frees the pixels; answers empty, or
// stb_image's reason for refusing the file.
std::string LoadWithStbImage(const std::string& path);

// Decodes the file to RGB rows, top row first; false when stb_image refuses it.
bool LoadRgbWithStbImage(const std::string& path, std::vector<uint8_t>& rgb, int& width, int& height);

}  // namespace zembo::bench
