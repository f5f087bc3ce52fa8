// Test support: a fresh directory for files a test writes, removed with
// everything in it when the test is done.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/streams.h"
#include "support/bytes.h"

namespace zembo::testing {

class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix) {
#if defined(_WIN32)
    // No mkdtemp: a random name, taken only if the directory is new. Under
    // Wine, ZEMBO_TEST_TMPDIR names a Unix folder without a drive ("/tmp"),
    // which both this program and the Unix peer tools it runs can reach.
    const char* unixTemp = std::getenv("ZEMBO_TEST_TMPDIR");
    const std::filesystem::path base =
        unixTemp != nullptr && unixTemp[0] != '\0' ? std::filesystem::path(unixTemp)
                                                   : std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate = base / (prefix + "-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
#endif
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Writes the bytes to name in the directory; answers the file's path.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::string file = (path_ / name).string();
    WriteFileBytes(file, bytes);
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace zembo::testing
