#include "ui/skin.h"

#include "res/skin_resources.h"

#include <QFile>
#include <QPixmapCache>
#include <QString>

namespace tarnwick {

QPixmap SkinBitmap(int resourceId)
{
    InitSkinResources();
    const QString path = SkinPicturePath(resourceId);
    QPixmap pixmap;
    if (path.isEmpty())
        return pixmap;
    if (QPixmapCache::find(path, &pixmap))
        return pixmap;
    if (pixmap.load(path, "PNG"))
        QPixmapCache::insert(path, pixmap);
    return pixmap;
}

QIcon AppIcon()
{
    InitSkinResources();
    QIcon icon;
    for (const AppIconPicture& picture : kAppIconPictures) {
        const QString path = SkinFilePath(picture.fileName);
        if (QFile::exists(path))
            icon.addFile(path, QSize(picture.size, picture.size));
    }
    return icon;
}

} // namespace tarnwick
