// The GIF container's extension classes are declared in gif_container.h; this
// is what the rest of the container needs from their file beyond them.
#pragma once

namespace zembo {

// Drops the registries of extension classes (by label, and application
// extensions by identifier); the next lookup makes them anew.
void ReleaseGIFExtensionRegistries();

}  // namespace zembo
