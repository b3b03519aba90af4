#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick {

// A front cover as it goes into a tag: a whole JPEG or PNG, checked from its first byte to
// its end marker, never judged by its signature alone. Its bytes are shared between copies
// (QByteArray), so every track of a song refers to one copy.
struct Cover {
    QByteArray bytes;
    QString mimeType; // "image/jpeg" or "image/png"
};

class CoverImage {
public:
    // A cover bigger than this is none: players name pictures of a few hundred kilobytes.
    static constexpr qint64 kMaxBytes = 10 * 1024 * 1024;

    // The picture in `bytes`: a JPEG from SOI through its segments and entropy-coded data to
    // EOI, or a PNG from its signature through IHDR, IDAT and chunks whose lengths and CRCs
    // hold, to IEND. Anything after the end marker is left out. nullopt for anything else.
    static std::optional<Cover> FromBytes(const QByteArray& bytes);

    // The local file a player's artUrl names: a file:// URL or an absolute path; empty for
    // anything else (http, https, data, ...).
    static QString LocalPath(const QString& artUrl);

    // Reads the cover in the file at `path` without ever waiting on what is not a regular
    // file: opened with O_NONBLOCK | O_NOFOLLOW (a FIFO, a device or a symbolic link is no
    // cover), then at most kMaxBytes + 1 bytes read. May still wait on a slow disk: call it
    // on a thread that may wait.
    static std::optional<Cover> ReadFile(const QString& path);

    static bool IsWholeJpeg(const QByteArray& bytes, qsizetype* end = nullptr);
    static bool IsWholePng(const QByteArray& bytes, qsizetype* end = nullptr);
};

} // namespace tarnwick
