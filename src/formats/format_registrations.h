// The graphic framework's unit: creates the format registry and registers
// every reader and extension it knows; and removes them again.
#pragma once

namespace zembo {

void InitializeGraphicFramework();
void FinalizeGraphicFramework();

}  // namespace zembo
