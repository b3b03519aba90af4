#include "ui/skin.h"

#include "res/skin_resources.h"

#include <QFile>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QString>

namespace tarnwick {

QPixmap SkinBitmap(int resourceId)
{
    InitSkinResources();
    QString path = SkinPicturePath(resourceId);
    QPixmap pixmap;
    if (path.isEmpty())
        return pixmap;
    // On a screen of more than one device pixel per pixel, the picture drawn at twice the
    // pixels, where the skin has one: scaled-up 1x pictures look blurred.
    qreal ratio = 1.0;
    if (qApp && qApp->devicePixelRatio() > 1.0) {
        QString twice = path;
        twice.insert(twice.lastIndexOf(u'.'), QStringLiteral("@2x"));
        if (QFile::exists(twice)) {
            path = twice;
            ratio = 2.0;
        }
    }
    if (QPixmapCache::find(path, &pixmap))
        return pixmap;
    if (pixmap.load(path, "PNG")) {
        pixmap.setDevicePixelRatio(ratio);
        QPixmapCache::insert(path, pixmap);
    }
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
