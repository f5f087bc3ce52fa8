// Test support: a fresh directory for files a test writes, removed with
// everything in it when the test is done.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/streams.h"
#include "support/bytes.h"

namespace zembo::testing {

class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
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
