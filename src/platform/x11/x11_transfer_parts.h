// What the selection server sends in parts without holding it whole: the
// picture's BMP file made from its rows, or an encoding too large to keep
// beside the picture, written once to a temporary file that no name leads to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/bmp_codec.h"
#include "platform/streams.h"

namespace zembo::detail {

// What a transfer sends in parts when it is not held whole.
class TPartSource {
 public:
  virtual ~TPartSource() = default;
  virtual uint64_t Size() const = 0;
  // The next bytes, up to count: fewer only at the end.
  virtual size_t Read(uint8_t* out, size_t count) = 0;
};

// The picture's BMP file, made from its rows as it is sent.
class TBMPParts final : public TPartSource {
 public:
  explicit TBMPParts(const TBitmap& bitmap) : file_(bitmap) {}
  uint64_t Size() const override { return file_.Size(); }
  size_t Read(uint8_t* out, size_t count) override { return file_.Read(out, count); }

 private:
  TBMPFileBytes file_;
};

// A file in the temporary directory that no name leads to: the system
// removes it when its descriptor closes, however the process ends.
class TUnnamedFile final : public TStream {
 public:
  // Raises EFCreateError when no temporary directory takes one.
  TUnnamedFile();
  ~TUnnamedFile() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 private:
  int fd_ = -1;
};

// An encoding too large to hold beside its picture: written to an unnamed
// file once, then sent from there.
class TFileParts final : public TPartSource {
 public:
  explicit TFileParts(std::unique_ptr<TUnnamedFile> file);
  uint64_t Size() const override { return size_; }
  size_t Read(uint8_t* out, size_t count) override { return static_cast<size_t>(file_->Read(out, count)); }

 private:
  std::unique_ptr<TUnnamedFile> file_;
  uint64_t size_ = 0;
};

}  // namespace zembo::detail
