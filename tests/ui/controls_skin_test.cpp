#include "ui/skin.h"

#include "res/skin_resources.h"

#include "controls_test_app.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Skin, EveryBitmapLoadsAtItsSize)
{
    test::ControlsApp();
    struct Bitmap {
        int id;
        QSize size;
    } bitmaps[] = {
        {164, {550, 403}}, {168, {461, 348}}, {130, {44, 44}}, {132, {44, 44}}, {170, {44, 44}}, {154, {44, 44}},
        {155, {44, 44}},   {171, {44, 44}},   {172, {44, 44}}, {136, {44, 44}}, {137, {44, 44}}, {142, {75, 23}},
        {143, {75, 23}},   {138, {75, 23}},   {139, {75, 23}}, {152, {53, 18}}, {153, {53, 18}}, {158, {69, 21}},
        {159, {69, 21}},   {148, {38, 19}},   {149, {38, 19}}, {146, {43, 19}}, {147, {43, 19}}, {144, {19, 19}},
        {145, {19, 19}},   {150, {19, 19}},   {151, {19, 19}},
    };
    for (const Bitmap& b : bitmaps) {
        const QPixmap pixmap = SkinBitmap(b.id);
        ASSERT_FALSE(pixmap.isNull()) << b.id;
        EXPECT_EQ(pixmap.size(), b.size) << b.id;
        // 24-bit pictures: nothing of the window shows through them.
        EXPECT_FALSE(pixmap.hasAlphaChannel()) << b.id;
    }
    // Hover and pressed faces differ from their normal faces where the design says so.
    for (auto [normal, other] : {std::pair{132, 130}, {132, 170}, {154, 155}, {171, 172}, {142, 143}, {144, 145}})
        EXPECT_NE(SkinBitmap(normal).toImage(), SkinBitmap(other).toImage()) << normal << " / " << other;
}

TEST(Skin, UnknownNumbersGiveNothing)
{
    test::ControlsApp();
    for (int id : {0, 128, 131, 165, 9999, -1})
        EXPECT_TRUE(SkinBitmap(id).isNull()) << id;
}

// The resource numbers reach the files only through the table: a file renamed on one side
// alone, or named twice, would leave a face blank.
// Every picture of the table comes with its @2x twin for 2x screens (the icon has its sizes).
TEST(Skin, TheTableNamesEveryCompiledInPictureOnce)
{
    test::ControlsApp();
    InitSkinResources();
    QStringList named;
    for (const SkinPicture& picture : kSkinPictures) {
        QString name = QString::fromLatin1(picture.fileName);
        named << name;
        named << name.insert(name.lastIndexOf(u'.'), QStringLiteral("@2x"));
    }
    for (const AppIconPicture& picture : kAppIconPictures)
        named << QString::fromLatin1(picture.fileName);
    named.sort();
    EXPECT_EQ(QDir(QStringLiteral(":/skin")).entryList(QDir::Files, QDir::Name), named);
}

TEST(Skin, EveryTwinHasTwiceThePixels)
{
    test::ControlsApp();
    InitSkinResources();
    for (const SkinPicture& picture : kSkinPictures) {
        const QString path = SkinFilePath(picture.fileName);
        QString twin = path;
        twin.insert(twin.lastIndexOf(u'.'), QStringLiteral("@2x"));
        const QImage one(path);
        const QImage two(twin);
        ASSERT_FALSE(one.isNull()) << picture.fileName;
        ASSERT_FALSE(two.isNull()) << picture.fileName;
        EXPECT_EQ(two.size(), one.size() * 2) << picture.fileName;
    }
}

TEST(Skin, IconHasTheDesktopSizes)
{
    test::ControlsApp();
    const QIcon icon = AppIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 48, 256})
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
}

} // namespace
} // namespace tarnwick
