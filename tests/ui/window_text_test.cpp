// The arithmetic of the main window and of start-up, without a window.

#include "window_test_support.h"

#include "app/pellham_app.h"
#include "ui/pellham_dlg.h"
#include "ui/pellham_layout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Checks four pure helpers against fixed values: elapsed-time text, the blinking status,
// dialog-unit scaling and the search for the user guide. The first three are plain input-to-output
// checks that share no state. The guide search works on real files in a temporary folder, and its
// steps build on each other, so their order matters.
TEST(ElapsedTextTest, FormatsHoursMinutesSecondsWithoutWrappingHours)
{
    const struct {
        int32_t seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},       {1, "00:00:01"},        {59, "00:00:59"},
        {60, "00:01:00"},      {3599, "00:59:59"},     {3600, "01:00:00"},
        {3661, "01:01:01"},    {86399, "23:59:59"},    {359999, "99:59:59"},
        {360000, "100:00:00"}, {3600000, "1000:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ElapsedText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(BlinkStatusTextTest, ShowsRecordingFirstThenBlinksEverySecond)
{
    // The count starts at 1, hence the n - 1 index: odd counts show the text, even ones blank it.
    const char* expected[] = {"Recording..", "", "Recording..", "", "Recording.."};
    for (int32_t n = 1; n <= 5; ++n)
        EXPECT_EQ(BlinkStatusText(n), QString::fromLatin1(expected[n - 1])) << n;
}

TEST(DialogUnitsTest, ConvertWithTheDialogFontsBaseUnitsRoundingHalfUp)
{
    // The whole window, and positions whose exact value ends in a half.
    EXPECT_EQ(DluToPxX(358), 537);
    // One vertical unit is 1.625 px, so 247 gives 401.375 and rounds down; horizontally a unit is
    // 1.5 px.
    EXPECT_EQ(DluToPxY(247), 401);
    EXPECT_EQ(DluToPxX(31), 47);  // 46.5
    EXPECT_EQ(DluToPxY(60), 98);  // 97.5
    EXPECT_EQ(DluToPxY(2), 3);    // 3.25
    EXPECT_EQ(DluToPxX(0), 0);
    // QRect takes x, y, width and height, each scaled and rounded by itself: 78 * 1.625 = 126.75
    // becomes 127.
    EXPECT_EQ(DluRect(26, 60, 316, 78), QRect(39, 98, 474, 127));
}

TEST(FindUserGuideTest, PrefersTheBuildTreeThenTheInstalledTree)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(dir.mkpath(QStringLiteral("share/doc/tarnwick")));
    ASSERT_TRUE(dir.mkpath(QStringLiteral("elsewhere")));
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString installed = dir.filePath(QStringLiteral("share/doc/tarnwick/user-guide.html"));
    const QString configured = dir.filePath(QStringLiteral("elsewhere/user-guide.html"));
    const QString beside = dir.filePath(QStringLiteral("bin/user-guide.html"));
    // Opening for writing creates the empty file, and QFile's destructor closes it.
    auto touch = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };

    // Guides are added from least to most preferred and none is removed, so each new one must
    // outrank those already there.
    EXPECT_EQ(FindUserGuide(bin, configured), QString()); // nothing anywhere
    ASSERT_TRUE(touch(configured));
    // canonicalFilePath() is empty for a missing file, so the expected path is taken only after
    // touch().
    EXPECT_EQ(FindUserGuide(bin, configured), QFileInfo(configured).canonicalFilePath());
    ASSERT_TRUE(touch(installed));
    EXPECT_EQ(FindUserGuide(bin, configured), QFileInfo(installed).canonicalFilePath());
    ASSERT_TRUE(touch(beside));
    EXPECT_EQ(FindUserGuide(bin, configured), QFileInfo(beside).canonicalFilePath());
    // A folder of that name is not a guide.
    QTemporaryDir other;
    ASSERT_TRUE(QDir(other.path()).mkpath(QStringLiteral("bin/user-guide.html")));
    EXPECT_EQ(FindUserGuide(QDir(other.path()).filePath(QStringLiteral("bin")), QString()), QString());
}

} // namespace
} // namespace tarnwick
