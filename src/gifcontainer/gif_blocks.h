// The GIF container's byte level: the block markers and labels, fixed-size
// reads, data sub-blocks read, skipped and written, and the decoder of a
// frame's LZW image data. Nothing here knows the container's objects.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zembo {

class TStream;

namespace gif_blocks {

inline constexpr uint8_t kExtensionIntroducer = 0x21;  // '!'
inline constexpr uint8_t kImageSeparator = 0x2C;       // ','
inline constexpr uint8_t kTrailer = 0x3B;              // ';'

inline constexpr uint8_t kPlainTextLabel = 0x01;
inline constexpr uint8_t kGraphicControlLabel = 0xF9;
inline constexpr uint8_t kCommentLabel = 0xFE;
inline constexpr uint8_t kApplicationLabel = 0xFF;

inline constexpr uint8_t kHasColorTable = 0x80;

// Every fixed-size read of the container: all the bytes or "Premature end of data".
void ReadExact(TStream& stream, void* buffer, int64_t count);
// False at the end of the stream.
bool ReadByte(TStream& stream, uint8_t& value);
void StepBack(TStream& stream);
// Moves on, never past the end of the stream.
void Skip(TStream& stream, int64_t count);
// Reads the next byte that is not 0; false at the end of the stream.
bool SkipZeros(TStream& stream, uint8_t& value);
// Data sub-blocks up to and including the 0 size byte, or to the end of the stream.
void SkipSubBlocks(TStream& stream);
// Text sub-blocks, one line each, cut at its first 0 byte.
void ReadTextLines(TStream& stream, std::vector<std::string>& lines);

void WriteByte(TStream& stream, uint8_t value);
// Each line in sub-blocks of at most 255 bytes, then the 0 size byte. An
// empty line has no sub-block: a 0 size would end the text.
void WriteTextLines(TStream& stream, const std::vector<std::string>& lines);

// How the decoder reports a warning (severity 1) and goes on.
using TDecodeWarning = std::function<void(const char* message)>;

// A frame's image data at the stream's position (the minimum code size, then
// the data sub-blocks) decoded into width × height indices, rows in order or
// in the four interlace passes. Data that runs out or ends early leaves the
// rest of the indices as they were; the stream is left past the data.
void DecodeImageData(TStream& stream, std::span<uint8_t> indices, int width, int height, bool interlaced,
                     const TDecodeWarning& warning);

}  // namespace gif_blocks

}  // namespace zembo
