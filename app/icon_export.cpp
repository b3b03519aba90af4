// Writes the program's icon, as compiled into the skin, into hicolor theme folders for
// installation: <out>/<size>x<size>/apps/tarnwick.png for every size the skin provides.
#include "ui/skin.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QIcon icon = tarnwick::AppIcon();
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty()) {
        std::fprintf(stderr, "the skin has no icon\n");
        return 1;
    }
    for (const QSize& size : sizes) {
        const QString folder = QStringLiteral("%1/%2x%3/apps").arg(out).arg(size.width()).arg(size.height());
        if (!QDir().mkpath(folder) || !icon.pixmap(size).save(folder + QStringLiteral("/tarnwick.png"), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
