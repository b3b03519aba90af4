#pragma once

namespace tarnwick {

// Registers the compiled-in skin pictures with the resource system. A static library's
// resources are dropped by the linker unless something calls this; idempotent.
void InitSkinResources();

} // namespace tarnwick
