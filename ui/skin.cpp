#include "ui/skin.h"

#include "res/skin_resources.h"

#include <QFile>
#include <QPixmapCache>
#include <QString>

namespace tarnwick {

namespace {
QString BitmapPath(int resourceId) { return QStringLiteral(":/skin/%1.png").arg(resourceId); }
} // namespace

QPixmap SkinBitmap(int resourceId)
{
    InitSkinResources();
    const QString path = BitmapPath(resourceId);
    QPixmap pixmap;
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
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString path = QStringLiteral(":/skin/icon_%1_%2.png").arg(kIconApp).arg(size);
        if (QFile::exists(path))
            icon.addFile(path, QSize(size, size));
    }
    return icon;
}

} // namespace tarnwick
