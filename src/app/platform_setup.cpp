#include "app/platform_setup.h"

#include <memory>

#include "platform/clipboard.h"

namespace zembo {

void InstallPlatformBackends() {
  // No system clipboard backend exists yet: every open fails with
  // "Cannot open clipboard".
  SetClipboardBackend(std::make_unique<UnavailableClipboardBackend>());
}

}  // namespace zembo
