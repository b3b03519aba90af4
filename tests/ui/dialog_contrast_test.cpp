// The dialogs under a dark desktop style: their texts must stay readable (a contrast of at
// least 4.5:1 against what is behind them, measured in the rendered picture), and no dialog
// may open larger than the screen's available area.

#include "dark_style_palette.h"
#include "window_test_support.h"

#include "engine/capture_library.h"
#include "engine/track_files.h"
#include "settings/settings.h"
#include "ui/about_dlg.h"
#include "ui/option_dlg.h"
#include "ui/pellham_dlg.h"
#include "ui/schedule_dlg.h"
#include "ui/tracks_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tarnwick {
namespace {

using test::QueuedCaptureDriver;

// Relative luminance of an sRGB colour, as the web's contrast guidelines define it.
double Luminance(QRgb rgb)
{
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text in `area` of a rendered picture: the commonest colour there is the
// background; the pixel that stands out most against it is the core of the writing.
double TextContrast(const QImage& picture, const QRect& area)
{
    QMap<QRgb, int> counts;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xFF000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, Contrast(it.key(), background));
    return best;
}

// Where `widget` writes its text, in the widget's own coordinates; empty for no text.
QRect TextArea(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text().isEmpty() || !label->pixmap().isNull() ? QRect() : label->contentsRect();
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        if (box->text().isEmpty())
            return {};
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        if (group->title().isEmpty())
            return {};
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        option.textAlignment = group->alignment();
        option.lineWidth = 1;
        return group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    }
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return button->text().isEmpty() ? QRect() : button->rect().adjusted(4, 4, -4, -4);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text().isEmpty() ? QRect() : edit->rect().adjusted(3, 3, -3, -3);
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText().isEmpty() ? QRect() : combo->rect().adjusted(3, 3, -combo->height(), -3);
    return {};
}

// Every text of `dialog` against its background, in the dialog's rendered picture.
void ExpectReadable(QWidget* dialog, const std::string& what)
{
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    const QImage picture = dialog->grab().toImage();
    const qreal ratio = picture.devicePixelRatio();
    int measured = 0;
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        // Greyed-out text is meant to recede; the rule is for text that can be used.
        if (!widget->isVisibleTo(dialog) || widget->window() != dialog || !widget->isEnabled())
            continue;
        const QRect area = TextArea(widget);
        if (area.isEmpty())
            continue;
        const QRect inDialog(widget->mapTo(dialog, area.topLeft()), area.size());
        // Scrolled out of view, wholly or in part: not all drawn, nothing to measure.
        if (!widget->visibleRegion().boundingRect().contains(area) || !dialog->rect().contains(inDialog))
            continue;
        const QRect inPicture(QPoint(qRound(inDialog.x() * ratio), qRound(inDialog.y() * ratio)),
                              QSize(qRound(inDialog.width() * ratio), qRound(inDialog.height() * ratio)));
        EXPECT_GE(TextContrast(picture, inPicture), 4.5)
            << what << " / " << widget->metaObject()->className() << " '" << widget->objectName().toStdString() << "'";
        ++measured;
    }
    EXPECT_GT(measured, 0) << what;
}

void ExpectWithinTheScreen(QWidget* dialog, const std::string& what)
{
    dialog->show();
    const QRect available = dialog->screen()->availableGeometry();
    EXPECT_LE(dialog->frameGeometry().width(), available.width()) << what;
    EXPECT_LE(dialog->frameGeometry().height(), available.height()) << what;
}

class DialogThemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::TestApp();
        lightPalette = QApplication::palette();
        ASSERT_TRUE(folder.isValid());
        settings.SavedFold = folder.path();
        OverrideDefaultOutputFolderForTest(folder.filePath(QStringLiteral("default")));
        ASSERT_TRUE(capture.BeginDriverReadMode());
    }
    void TearDown() override
    {
        QApplication::setPalette(lightPalette);
        capture.EndDriverReadMode();
        OverrideDefaultOutputFolderForTest(QString());
    }

    // Every dialog the program opens, one after the other, handed to `check`.
    void ForEveryDialog(const std::function<void(QWidget*, const std::string&)>& check)
    {
        CPellhamDlg window(settings, capture);
        window.show();
        {
            OptionDlg options(settings, &window);
            check(&options, "Option");
        }
        {
            ScheduleDlg schedule(&window, window.GetSchedule(), &window);
            check(&schedule, "Schedule");
        }
        {
            CAboutDlg about(&window);
            check(&about, "About");
        }
        {
            QWidget* tracks = window.Tracks();
            check(tracks, "Tracks");
            tracks->hide();
        }
    }

    QPalette lightPalette;
    QTemporaryDir folder;
    Settings settings;
    QueuedCaptureDriver driver;
    CaptureLibrary capture{&driver};
};

TEST_F(DialogThemeTest, EveryDialogReadsUnderALightAndADarkStyle)
{
    for (const auto& [palette, name] : {std::pair{lightPalette, std::string("light")}, std::pair{test::DarkStylePalette(), std::string("dark")}}) {
        QApplication::setPalette(palette);
        ForEveryDialog([&](QWidget* dialog, const std::string& what) { ExpectReadable(dialog, what + ", " + name); });
    }
}

TEST_F(DialogThemeTest, NoDialogOpensLargerThanTheScreen)
{
    ForEveryDialog([](QWidget* dialog, const std::string& what) { ExpectWithinTheScreen(dialog, what); });
}

} // namespace
} // namespace tarnwick
