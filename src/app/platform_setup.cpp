#include "app/platform_setup.h"

#include <memory>

#include "platform/clipboard.h"
#if defined(_WIN32)
#include "platform/registry.h"
#include "platform/win32/win32_clipboard.h"
#include "platform/win32/win32_registry.h"
#elif ZEMBO_HAVE_X11
#include "platform/x11/x11_clipboard.h"
#endif

namespace zembo {

void InstallPlatformBackends() {
#if defined(_WIN32)
  SetClipboardBackend(std::make_unique<Win32ClipboardBackend>());
  SetRegistryBackend(std::make_unique<Win32RegistryBackend>());
#elif ZEMBO_HAVE_X11
  SetClipboardBackend(std::make_unique<X11ClipboardBackend>());
#else
  // Built without a system clipboard: every open fails with "Cannot open clipboard".
  SetClipboardBackend(std::make_unique<UnavailableClipboardBackend>());
#endif
}

}  // namespace zembo
