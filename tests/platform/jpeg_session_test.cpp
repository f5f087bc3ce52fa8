// The libjpeg session on its own, as a decoder other than TJPEGImage uses it:
// which of libjpeg's complaints end a step with EInvalidGraphic, and that the
// memory budget reaches libjpeg. The sanitizer build sees whether a session
// that failed half-way frees everything libjpeg allocated.
#include "platform/jpeg_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <jerror.h>

#include "platform/exceptions.h"

namespace zembo {
namespace {

constexpr long kGenerousBudget = 256L << 20;

// Runs the step in a fresh session; answers the exception's text, or "" when the step succeeds.
std::string StepError(JPEGSession::Step step, void* context = nullptr, long budget = kGenerousBudget) {
  try {
    JPEGSession session(budget);
    session.Run(step, context);
    return "";
  } catch (const EInvalidGraphic& e) {
    return e.what();
  }
}

TEST(JpegSession, LibjpegErrorsAndPictureLosingWarningsThrow) {
  struct Case {
    const char* name;
    JPEGSession::Step step;
    const char* message;  // "" when the step must succeed
  };
  const Case cases[] = {
      {"error", [](j_decompress_ptr c, void*) { ERREXIT(c, JERR_INPUT_EOF); },
       "JPEG error: Premature end of input file"},
      {"warning that loses rows", [](j_decompress_ptr c, void*) { WARNMS(c, JWRN_JPEG_EOF); },
       "JPEG error: Premature end of JPEG file"},
      {"warning that costs no pixels",
       [](j_decompress_ptr c, void*) { WARNMS2(c, JWRN_EXTRANEOUS_DATA, 3, 0xD9); }, ""},
      {"trace message", [](j_decompress_ptr c, void*) { TRACEMS(c, 1, JTRC_EOI); }, ""},
      {"nothing", [](j_decompress_ptr, void*) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StepError(c.step), c.message);
  }
}

// Reading a header through the session, with the data in the context.
TEST(JpegSession, StepsReachTheirContext) {
  std::vector<uint8_t> notJpeg = {'G', 'I', 'F', '8'};
  EXPECT_EQ(StepError(
                [](j_decompress_ptr c, void* context) {
                  auto* bytes = static_cast<std::vector<uint8_t>*>(context);
                  jpeg_mem_src(c, bytes->data(), static_cast<unsigned long>(bytes->size()));
                  jpeg_read_header(c, TRUE);
                },
                &notJpeg),
            "JPEG error: Not a JPEG file: starts with 0x47 0x49");
}

// A progressive grey frame of 2048 × 2048 pixels with no scan data: starting
// the decompression sets aside every coefficient of the picture, 8 MiB.
std::vector<uint8_t> ProgressiveHeader() {
  const uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};  // then 64 quantisers of 1
  const uint8_t frameAndScan[] = {0xFF, 0xC2, 0x00, 0x0B, 8, 0x08, 0x00, 0x08, 0x00, 1, 1, 0x11, 0,
                                  0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 0, 0, 0xFF, 0xD9};
  // Filled in place: building it by appending trips a false overflow warning of GCC 12 at -O3.
  std::vector<uint8_t> d(std::size(start) + 64 + std::size(frameAndScan), 1);
  std::copy(std::begin(start), std::end(start), d.begin());
  std::copy(std::begin(frameAndScan), std::end(frameAndScan), d.end() - std::ssize(frameAndScan));
  return d;
}

TEST(JpegSession, TheBudgetCapsLibjpegsWorkingMemory) {
  std::vector<uint8_t> header = ProgressiveHeader();
  const JPEGSession::Step start = [](j_decompress_ptr c, void* context) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    jpeg_mem_src(c, bytes->data(), static_cast<unsigned long>(bytes->size()));
    jpeg_read_header(c, TRUE);
    jpeg_start_decompress(c);
  };
  const std::string spent = "JPEG error: The image needs more working memory than its file can fill";
  EXPECT_EQ(StepError(start, &header, 1L << 20), spent);
  // With room for the coefficients the step gets past them (to fail on the
  // missing scan data instead): the budget alone made the difference.
  const std::string generous = StepError(start, &header, kGenerousBudget);
  EXPECT_NE(generous, spent);
  EXPECT_NE(generous, "");
}

}  // namespace
}  // namespace zembo
