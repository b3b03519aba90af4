#include "songs/cover_image.h"

#include <QFile>
#include <QUrl>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

uint8_t At(const QByteArray& bytes, qsizetype i) { return static_cast<uint8_t>(bytes[i]); }

uint32_t BigEndian32(const QByteArray& bytes, qsizetype i)
{
    return uint32_t{At(bytes, i)} << 24 | uint32_t{At(bytes, i + 1)} << 16 | uint32_t{At(bytes, i + 2)} << 8
           | uint32_t{At(bytes, i + 3)};
}

const std::array<uint32_t, 256>& CrcTable()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// The CRC-32 PNG keeps over a chunk's type and data.
uint32_t Crc32(const char* data, qsizetype size)
{
    const auto& table = CrcTable();
    uint32_t c = 0xffffffffu;
    for (qsizetype i = 0; i < size; ++i)
        c = table[(c ^ static_cast<uint8_t>(data[i])) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

bool IsRestart(uint8_t marker) { return marker >= 0xd0 && marker <= 0xd7; }

} // namespace

bool CoverImage::IsWholeJpeg(const QByteArray& bytes, qsizetype* end)
{
    const qsizetype size = bytes.size();
    if (size < 4 || At(bytes, 0) != 0xff || At(bytes, 1) != 0xd8)
        return false;
    bool frame = false; // a start of frame: the picture's size and kind
    bool scan = false;  // and at least one scan of its data
    qsizetype at = 2;
    while (at < size) {
        if (At(bytes, at) != 0xff)
            return false;
        while (at < size && At(bytes, at) == 0xff) // fill bytes
            ++at;
        if (at >= size)
            return false;
        const uint8_t marker = At(bytes, at++);
        if (marker == 0xd9) { // EOI
            if (end)
                *end = at;
            return frame && scan;
        }
        if (marker == 0x01 || IsRestart(marker))
            continue; // no length of their own
        if (marker < 0xc0 || marker == 0xd8)
            return false;
        if (at + 2 > size)
            return false;
        const qsizetype length = qsizetype{At(bytes, at)} << 8 | At(bytes, at + 1);
        if (length < 2 || at + length > size)
            return false;
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            frame = true;
        at += length;
        if (marker != 0xda)
            continue;
        if (!frame)
            return false;
        scan = true;
        // Entropy-coded data up to the next marker: 0xFF 0x00 is a stuffed byte, and restart
        // markers belong to the scan.
        while (at < size) {
            if (At(bytes, at) != 0xff) {
                ++at;
                continue;
            }
            if (at + 1 >= size)
                return false;
            const uint8_t next = At(bytes, at + 1);
            if (next == 0x00 || IsRestart(next)) {
                at += 2;
                continue;
            }
            if (next == 0xff) {
                ++at;
                continue;
            }
            break;
        }
    }
    return false;
}

bool CoverImage::IsWholePng(const QByteArray& bytes, qsizetype* end)
{
    static const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.startsWith(kSignature))
        return false;
    const qsizetype size = bytes.size();
    qsizetype at = kSignature.size();
    bool first = true;
    bool data = false;
    while (at + 12 <= size) {
        const uint32_t length = BigEndian32(bytes, at);
        if (length > 0x7fffffffu || qsizetype{length} > size - at - 12)
            return false;
        const QByteArray type = bytes.mid(at + 4, 4);
        for (const char c : type)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return false;
        if (Crc32(bytes.constData() + at + 4, 4 + qsizetype{length}) != BigEndian32(bytes, at + 8 + length))
            return false;
        if (first && (type != "IHDR" || length != 13))
            return false;
        first = false;
        at += 12 + qsizetype{length};
        if (type == "IDAT")
            data = true;
        if (type == "IEND") {
            if (end)
                *end = at;
            return data && length == 0;
        }
    }
    return false;
}

std::optional<Cover> CoverImage::FromBytes(const QByteArray& bytes)
{
    if (bytes.size() > kMaxBytes)
        return std::nullopt;
    qsizetype end = 0;
    if (IsWholeJpeg(bytes, &end))
        return Cover{end == bytes.size() ? bytes : bytes.left(end), QStringLiteral("image/jpeg")};
    if (IsWholePng(bytes, &end))
        return Cover{end == bytes.size() ? bytes : bytes.left(end), QStringLiteral("image/png")};
    return std::nullopt;
}

QString CoverImage::LocalPath(const QString& artUrl)
{
    if (artUrl.startsWith(u'/'))
        return artUrl;
    const QUrl url(artUrl, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return {};
    // file://host/... names another machine's file.
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
        return {};
    return url.path();
}

std::optional<Cover> CoverImage::ReadFile(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer for good.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > kMaxBytes)
        return std::nullopt;
    // The size may change while it is read (a player replacing it): the bound holds anyway.
    QByteArray bytes(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > kMaxBytes)
        return std::nullopt;
    bytes.truncate(filled);
    return FromBytes(bytes);
}

} // namespace tarnwick
