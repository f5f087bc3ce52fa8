// One libjpeg decompression, for every decoder that reads JPEG data: the
// decompression object, the error handling that turns libjpeg's errors into
// EInvalidGraphic, and a budget for libjpeg's own working memory.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers

#include <jpeglib.h>

namespace zembo {

// libjpeg's own working memory (a progressive image keeps every coefficient)
// in proportion to the compressed data that feeds it: 256 MiB, plus 512
// bytes for each byte of data, at most 2 GiB. Real data stays far below it;
// a header of a few bytes that claims a huge progressive image fails instead
// of touching gigabytes.
long JPEGWorkingMemoryBudget(size_t compressedBytes);

class JPEGSession {
 public:
  // Creates the decompression object and caps libjpeg's working memory at
  // `workingMemoryBudget` bytes. Fails as Run does.
  explicit JPEGSession(long workingMemoryBudget);
  JPEGSession(const JPEGSession&) = delete;
  JPEGSession& operator=(const JPEGSession&) = delete;

  // The decompression object, for reading its fields and setting its
  // parameters between steps.
  j_decompress_ptr Info() { return &object_.cinfo; }

  // A step of the decompression: one or a few libjpeg calls on `cinfo`.
  // libjpeg leaves a failing step with longjmp, which skips destructors, so
  // a step must not create anything that has one; data goes in `context`.
  using Step = void (*)(j_decompress_ptr cinfo, void* context);
  // Runs the step. A libjpeg error, a spent memory budget or a warning after
  // which the picture would be incomplete throws EInvalidGraphic
  // "JPEG error: " and libjpeg's message; the session is then only fit to be
  // destroyed.
  void Run(Step step, void* context = nullptr);

  // Whether a warning after which the picture would be incomplete fails the
  // step (the default). Data whose owner decides how to end a short stream
  // turns it off: libjpeg then goes on, filling what is missing.
  void SetIncompleteDataFails(bool fails) { object_.err.incompleteDataFails = fails; }

 private:
  struct ErrorManager {
    jpeg_error_mgr pub;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool incompleteDataFails = true;
  };
  // The object with its error manager; the destructor frees whatever libjpeg
  // allocated, whichever step failed, even when creating it failed.
  struct Object {
    Object();
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
  };

  [[noreturn]] static void FailDecode(j_common_ptr cinfo);
  static void OnMessage(j_common_ptr cinfo, int level);
  static bool RunStep(ErrorManager& err, j_decompress_ptr cinfo, Step step, void* context);

  Object object_;
};

}  // namespace zembo
