// Covers from players: a picture counts only when it is whole, and reading one never waits
// on what is not a regular file.

#include "songs/cover_image.h"
#include "tests/support/qt_printers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

QByteArray Picture(const char* format, int side = 32)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x ^ y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

TEST(CoverImageTest, OnlyAWholeJpegOrPngIsACover)
{
    const QByteArray jpeg = Picture("JPG");
    const QByteArray png = Picture("PNG");
    ASSERT_TRUE(jpeg.startsWith("\xff\xd8\xff"));
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    QByteArray badCrc = png;
    badCrc[png.indexOf("IDAT") + 6] = char(badCrc[png.indexOf("IDAT") + 6] ^ 0x55);
    QByteArray longChunk = png;
    longChunk[png.indexOf("IDAT") - 1] = char(0x7f); // a length past the end of the file
    QByteArray noEoi = jpeg;
    noEoi.chop(2);

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* mime; // null: no cover
    };
    const Case cases[] = {
        {"JPEG", jpeg, "image/jpeg"},
        {"PNG", png, "image/png"},
        {"JPEG signature and text", QByteArray("\xff\xd8\xff") + "root:$6$secret:19000:0:99999:7:::\n", nullptr},
        {"JPEG signature, an APP0 and no picture", QByteArray("\xff\xd8\xff\xe0\x00\x04" "ab\xff\xd9", 10), nullptr},
        {"PNG signature and text", QByteArray("\x89PNG\r\n\x1a\n") + "root:x:0:0:root:/root:/bin/bash\n", nullptr},
        {"JPEG cut before its end", jpeg.left(jpeg.size() / 2), nullptr},
        {"JPEG without EOI", noEoi, nullptr},
        {"PNG cut before IEND", png.left(png.size() - 12), nullptr},
        {"PNG with a damaged chunk", badCrc, nullptr},
        {"PNG chunk longer than the file", longChunk, nullptr},
        {"empty", QByteArray(), nullptr},
        {"BMP", Picture("BMP"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Cover> cover = CoverImage::FromBytes(c.bytes);
        ASSERT_EQ(cover.has_value(), c.mime != nullptr);
        if (cover) {
            EXPECT_EQ(cover->mimeType, c.mime);
            EXPECT_EQ(cover->bytes, c.bytes);
        }
    }
    // What follows the end marker is no part of the picture and is left out.
    const std::optional<Cover> trailed = CoverImage::FromBytes(jpeg + "root:$6$secret");
    ASSERT_TRUE(trailed);
    EXPECT_EQ(trailed->bytes, jpeg);
    const std::optional<Cover> trailedPng = CoverImage::FromBytes(png + "root:$6$secret");
    ASSERT_TRUE(trailedPng);
    EXPECT_EQ(trailedPng->bytes, png);
}

TEST(CoverImageTest, LocalPathsAreFileUrlsAndAbsolutePaths)
{
    EXPECT_EQ(CoverImage::LocalPath("file:///tmp/a%20b.png"), "/tmp/a b.png");
    EXPECT_EQ(CoverImage::LocalPath("file://localhost/tmp/c.png"), "/tmp/c.png");
    EXPECT_EQ(CoverImage::LocalPath("/tmp/d.png"), "/tmp/d.png");
    EXPECT_EQ(CoverImage::LocalPath("file://other.example/tmp/e.png"), "");
    EXPECT_EQ(CoverImage::LocalPath("https://example.org/f.png"), "");
    EXPECT_EQ(CoverImage::LocalPath("relative/g.png"), "");
    EXPECT_EQ(CoverImage::LocalPath(""), "");
}

TEST(CoverImageTest, ReadsOnlyRegularFilesOfBoundedSizeAndNeverWaits)
{
    QTemporaryDir dir;
    const QByteArray png = Picture("PNG");
    const QString good = Write(dir, "cover.png", png);
    const QString fake = Write(dir, "fake.jpg", QByteArray("\xff\xd8\xff") + "root:$6$secret\n");
    QByteArray huge = Picture("PNG", 16);
    const QString big = Write(dir, "big.png", huge + QByteArray(CoverImage::kMaxBytes, 'x'));
    const QString fifo = dir.filePath("cover.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath("link.png");
    ASSERT_EQ(::symlink(QFile::encodeName(good).constData(), QFile::encodeName(link).constData()), 0);
    const QString folder = dir.filePath("folder.png");
    ASSERT_TRUE(QDir().mkdir(folder));

    const std::optional<Cover> read = CoverImage::ReadFile(good);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, png);
    for (const QString& path : {fake, big, link, folder, dir.filePath("missing.png"), QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(CoverImage::ReadFile(path));
    }
    // A FIFO nobody writes to: reading it must come back at once, not wait for a writer.
    auto pending = std::async(std::launch::async, [&] { return CoverImage::ReadFile(fifo).has_value(); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "waited on a FIFO";
    EXPECT_FALSE(pending.get());
}

} // namespace
} // namespace tarnwick::test
