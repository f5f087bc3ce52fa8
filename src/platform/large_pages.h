// Advice to the system on memory a program is about to fill.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zembo {

// A large block (a picture, a file's bytes) is first touched page by page as
// it is filled; in pages of 2 MB that costs a few faults instead of
// thousands. Blocks under 4 MB are left alone. Only advice: where the system
// has no such pages, nothing changes. Windows gives large pages only to
// VirtualAlloc callers holding the lock-memory privilege, which a user's
// program does not have, so there the heap's pages stay.
void AskForLargePages(uint8_t* data, size_t size);

}  // namespace zembo
