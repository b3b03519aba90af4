#pragma once

#include "res/skin_pictures.h"

#include <QIcon>
#include <QPixmap>

namespace tarnwick {

// The skin bitmap with the given resource number (res/skin_pictures.h), or a null pixmap
// when there is no such bitmap. The picture is decoded once and then shared. GUI thread,
// with a QGuiApplication. The main background (164) is made to be stretched over the
// window's 537 x 401 client area and shown enabled (a disabled QLabel greys its picture).
QPixmap SkinBitmap(int resourceId);

// The program's icon (resource 128) in every size the skin provides.
QIcon AppIcon();

} // namespace tarnwick
