#include "app/platform_setup.h"

#include <memory>

#include "platform/clipboard.h"
#if ZEMBO_HAVE_X11
#include "platform/x11/x11_clipboard.h"
#endif

namespace zembo {

void InstallPlatformBackends() {
#if ZEMBO_HAVE_X11
  SetClipboardBackend(std::make_unique<X11ClipboardBackend>());
#else
  // Built without a system clipboard: every open fails with "Cannot open clipboard".
  SetClipboardBackend(std::make_unique<UnavailableClipboardBackend>());
#endif
}

}  // namespace zembo
