#include "platform/jpeg_session.h"

#include <algorithm>
#include <cstdint>
#include <string>

// jerror.h depends on the configuration that jpeglib.h pulls in.
#include <jerror.h>

#include "platform/exceptions.h"

namespace zembo {

namespace {

// Warnings after which the picture would be incomplete or garbled. libjpeg
// goes on decoding (grey fill for missing data), but a truncated or damaged
// file must fail with a clear message rather than load half an image. The
// other warnings concern markers and stray bytes between segments (which
// real files have, and which cost no pixels), so they are ignored.
bool LosesImageData(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:       // the file ends before the image does
    case JWRN_HIT_MARKER:     // a scan's data ends early
    case JWRN_HUFF_BAD_CODE:  // the entropy-coded data is damaged
#if JPEG_LIB_VERSION >= 70 || defined(D_ARITH_CODING_SUPPORTED)
    case JWRN_ARITH_BAD_CODE:
#endif
    case JWRN_MUST_RESYNC:    // a restart marker is missing: rows are lost
      return true;
    default:
      return false;
  }
}

}  // namespace

long JPEGWorkingMemoryBudget(size_t compressedBytes) {
  constexpr uint64_t kBase = uint64_t{256} << 20, kMost = uint64_t{2} << 30;
  return static_cast<long>(std::min<uint64_t>(kMost, kBase + 512 * uint64_t{compressedBytes}));
}

// How libjpeg's errors reach us. libjpeg requires error_exit not to return.
// We leave it with longjmp rather than by throwing: libjpeg is C, built
// without any promise of unwind information, so an exception thrown through
// its frames is not something we can show to be safe. The jump target is set
// in RunStep below and nowhere else.
void JPEGSession::FailDecode(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) {
    // libjpeg asks for backing store when its memory budget is spent.
    std::snprintf(err->message, sizeof err->message,
                  "The image needs more working memory than its file can fill");
    std::longjmp(err->jump, 1);
  }
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void JPEGSession::OnMessage(j_common_ptr cinfo, int level) {
  // Level -1 is a warning; the others are trace output.
  const auto* err = reinterpret_cast<const ErrorManager*>(cinfo->err);
  if (level < 0 && err->incompleteDataFails && LosesImageData(cinfo->err->msg_code)) FailDecode(cinfo);
}

// Safe to destroy even if jpeg_create_decompress never ran or failed: the
// object starts zeroed and libjpeg only frees through a non-null memory
// manager. Destroying raises no errors, so it needs no jump target.
JPEGSession::Object::Object() {
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = FailDecode;
  err.pub.emit_message = OnMessage;
}

JPEGSession::Object::~Object() { jpeg_destroy_decompress(&cinfo); }

JPEGSession::JPEGSession(long workingMemoryBudget) {
  Run([](j_decompress_ptr c, void*) { jpeg_create_decompress(c); });
  object_.cinfo.mem->max_memory_to_use = workingMemoryBudget;
}

// The only place libjpeg's errors jump back to. Every frame between the
// setjmp here and the longjmp in FailDecode (this function, the step, and
// libjpeg's own) holds trivially destructible objects only, so the jump
// skips no destructor. Nothing is read back after the jump, so no local
// needs to be volatile.
bool JPEGSession::RunStep(ErrorManager& err, j_decompress_ptr cinfo, Step step, void* context) {
  if (setjmp(err.jump) != 0) return false;
  step(cinfo, context);
  return true;
}

void JPEGSession::Run(Step step, void* context) {
  if (!RunStep(object_.err, &object_.cinfo, step, context))
    throw EInvalidGraphic("JPEG error: " + std::string(object_.err.message));
}

}  // namespace zembo
