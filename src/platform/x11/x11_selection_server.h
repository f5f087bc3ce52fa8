// The owner's side of the X11 clipboard once it has been handed over: the
// serving process answers every paste (TARGETS, TIMESTAMP, MULTIPLE and the
// data targets, large ones through INCR) until another program takes the
// selection or a clipboard manager has saved the data.
#pragma once

#include <string>
#include <vector>

#include "platform/x11/x11_targets.h"

// Xlib last: it defines macros (None, Bool, Status, ...) that would clash with
// ordinary names in the headers above. Whoever includes this header does so
// after its other headers.
#include <X11/Xlib.h>

namespace zembo::detail {

// The error handler of a connection that serves the selection: requestors
// that went away while we wrote to them are noted for the transfers to them
// (Xlib's default handler would end the process).
int RecordXError(Display* display, XErrorEvent* error);

// The I/O error handler of the serving process: the server is gone, and with
// it every paster, so the process ends.
int ExitWhenConnectionLost(Display* display);

// Answers pastes until the selection is lost (or a clipboard manager has
// saved it) and every running INCR transfer has ended. stillOwner false:
// another program took the selection while this one was starting. The
// requests that came before that are still answered (their programs wait
// for an answer), up to the SelectionClear. The stored formats, the file
// URIs and the own picture are served as they are, never copied.
void ServeSelection(Display* display, Window window, Time ownedSince,
                    const std::vector<StoredClipboardFormat>& stored, const std::vector<std::string>& fileUris,
                    const OwnPicture& own, bool stillOwner);

}  // namespace zembo::detail
