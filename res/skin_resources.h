#pragma once

#include "res/skin_pictures.h"

#include <QString>

namespace tarnwick {

// Registers the compiled-in skin pictures with the resource system. A static library's
// resources are dropped by the linker unless something calls this; idempotent.
void InitSkinResources();

// The resource path of the skin picture with the given resource number (see
// res/skin_pictures.h), or an empty string when there is no such picture.
QString SkinPicturePath(int resourceId);
// The resource path of a file in res/skin/, by its name (for kAppIconPictures).
QString SkinFilePath(const char* fileName);

} // namespace tarnwick
