#include "songs/cover_picture.h"

#include <QFile>
#include <QUrl>

namespace tarnwick {

std::optional<CoverPicture> CoverPicture::FromArtUrl(const QString& artUrl)
{
    const QUrl url(artUrl);
    if (!url.isLocalFile())
        return std::nullopt;
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0 || file.size() > kMaxBytes)
        return std::nullopt;
    CoverPicture cover;
    cover.bytes = file.readAll();
    if (cover.bytes.startsWith("\x89PNG\r\n\x1a\n"))
        cover.mimeType = QStringLiteral("image/png");
    else if (cover.bytes.startsWith("\xff\xd8\xff"))
        cover.mimeType = QStringLiteral("image/jpeg");
    else
        return std::nullopt; // a picture players cannot show
    return cover;
}

} // namespace tarnwick
