/*
 * Maps picture numbers through file names to ":/skin/" paths; registering the pictures is a
 * separate call that building a path doesn't make.
 */
#include "res/skin_resources.h"

#include <QtCore/qglobal.h>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitSkinQrc() { Q_INIT_RESOURCE(skin); }

namespace tarnwick {

void InitSkinResources()
{
    static std::once_flag once;
    std::call_once(once, InitSkinQrc);
}

QString SkinPicturePath(int resourceId)
{
    const char* fileName = SkinPictureFileName(resourceId);
    // kIconApp (128) has no row in kSkinPictures, so it gives an empty string.
    return fileName ? SkinFilePath(fileName) : QString();
}

QString SkinFilePath(const char* fileName)
{
    return QStringLiteral(":/skin/") + QLatin1String(fileName);
}

} // namespace tarnwick
