// Chooses the system clipboard backend for this machine.
#pragma once

namespace zembo {

void InstallPlatformBackends();

}  // namespace zembo
