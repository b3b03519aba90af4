#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick {

// The picture a player names for its song (mpris:artUrl), when it can go into a tag: a local
// file (file:// only: nothing is fetched from the network), PNG or JPEG, at most kMaxBytes.
struct CoverPicture {
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

    QString mimeType; // "image/png" or "image/jpeg"
    QByteArray bytes;

    static std::optional<CoverPicture> FromArtUrl(const QString& artUrl);
};

} // namespace tarnwick
