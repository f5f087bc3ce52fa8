// The state of the processor's vector registers between libraries.
#pragma once

namespace zembo {

// ISA-L's wide vector code (its inflate, deflate and Adler-32) returns
// without clearing the upper halves of the vector registers; until they are
// cleared, the SSE instructions that follow, ours and zlib's, run several
// times slower on some processors, and whether anything in between happened
// to clear them decided how long a PNG took to write or read. This clears
// them where the processor has them and does nothing elsewhere: call it after
// ISA-L and before vector loops that may follow it.
void ClearUpperVectorHalves();

}  // namespace zembo
