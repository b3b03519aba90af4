#include "ui/option_dlg.h"

#include "settings/settings.h"
#include "ui/pellham_layout.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/skin.h"

namespace tarnwick {

namespace {

constexpr int kSilenceMinMs = kAutoSplitTimeMinMs;
constexpr int kSilenceMaxMs = kAutoSplitTimeMaxMs;
constexpr int kMinLengthMinSeconds = kNotSaveTimeMinSeconds;
constexpr int kMinLengthMaxSeconds = kNotSaveTimeMaxSeconds;

const QStringList& BitRateItems()
{
    static const QStringList items{"16kbps", "32kbps", "40kbps", "48kbps", "64kbps", "96kbps",
                                   "128kbps", "160kbps", "192kbps", "256kbps", "320kbps"};
    return items;
}

const QStringList& SampleRateItems()
{
    static const QStringList items{"22050Hz", "32000Hz", "44100Hz", "48000Hz", "96000Hz"};
    return items;
}

// The first item that begins with text (case-insensitive); the selection stays as it is when
// none does. An empty text begins no item.
void SelectFirstBeginningWith(QComboBox* box, const QString& text)
{
    if (text.isEmpty())
        return;
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
            box->setCurrentIndex(i);
            return;
        }
    }
}

QPixmap BackgroundPicture()
{
    QPixmap skin = SkinBitmap(kBmpOptionsBackground);
    if (!skin.isNull())
        return skin;
    // Without the skin: the same yellow gradient, light at the top, deep yellow at the bottom.
    QPixmap picture(461, 348);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, picture.height());
    gradient.setColorAt(0.0, QColor(255, 252, 220));
    gradient.setColorAt(1.0, QColor(240, 190, 20));
    painter.fillRect(picture.rect(), gradient);
    return picture;
}

// Reads the number in an edit box, puts it into setting and corrects an out-of-range value
// in both the box and the setting.
void ApplyBoundedNumber(QLineEdit* edit, std::atomic<int32_t>& setting, int lower, int upper)
{
    const int32_t value = LeadingInt(edit->text());
    setting = value;
    int32_t corrected = value;
    if (value > upper)
        corrected = upper;
    else if (value < lower)
        corrected = lower;
    if (corrected != value) {
        // The box's own text-changed signal brings us back here with the corrected text.
        edit->setText(QString::number(corrected));
        setting = corrected;
    }
}

} // namespace

void CloseUpComboBox::hidePopup()
{
    QComboBox::hidePopup();
    // Qt closes the list before it applies the item picked in it; report once that is done.
    QMetaObject::invokeMethod(this, &CloseUpComboBox::closedUp, Qt::QueuedConnection);
}

UpDownCtrl::UpDownCtrl(QLineEdit* buddy, QWidget* parent) : QWidget(parent), buddy_(buddy)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* up = new QToolButton(this);
    auto* down = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {up, down}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        layout->addWidget(button);
    }
    connect(up, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
    buddy_->installEventFilter(this);
}

void UpDownCtrl::SetRange(int lower, int upper)
{
    lower_ = lower;
    upper_ = upper;
}

void UpDownCtrl::Step(int direction)
{
    const int64_t current = LeadingInt(buddy_->text());
    const int64_t next = std::clamp<int64_t>(current + direction, lower_, upper_);
    buddy_->setText(QString::number(next));
}

bool UpDownCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == buddy_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

OptionDlg::OptionDlg(Settings& settings, QWidget* parent) : QDialog(parent), settings_(settings)
{
    setWindowTitle("Option");
    const QRect client = DluRect(0, 0, 307, 214);
    setFixedSize(client.size());

    optionBackground = new QLabel(this);
    optionBackground->setGeometry(DluRect(0, 0, 15, 13));
    optionBackground->setPixmap(BackgroundPicture());
    optionBackground->setScaledContents(true);

    auto* outputGroup = new QGroupBox("Output Format:", this);
    outputGroup->setGeometry(DluRect(11, 8, 276, 78));
    auto* controlGroup = new QGroupBox("Control:", this);
    controlGroup->setGeometry(DluRect(11, 96, 276, 81));

    auto label = [this](const char* text, QRect where) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setGeometry(where);
        return l;
    };
    // A drop-down list is as tall as its font makes it; the resource's height is that of the
    // opened list.
    auto combo = [this](QRect where) {
        auto* box = new CloseUpComboBox(this);
        box->setGeometry(where.x(), where.y(), where.width(), box->sizeHint().height());
        return box;
    };
    auto checkBox = [this](QRect where) {
        auto* box = new QCheckBox(this);
        box->setGeometry(where);
        return box;
    };
    auto digitsEdit = [this](QRect where) {
        auto* edit = new QLineEdit(this);
        edit->setGeometry(where);
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
        return edit;
    };

    label("Audio Recording:", DluRect(21, 22, 56, 8));
    formatCombo = combo(DluRect(111, 19, 142, 30));
    formatCombo->addItem("MP3-MPEG Layer-3 Audio(*mp3)");
    label("Bit Rate:", DluRect(21, 42, 29, 8));
    bitRateCombo = combo(DluRect(111, 40, 77, 30));
    bitRateCombo->addItems(BitRateItems());
    label("Sample Rate:", DluRect(21, 66, 53, 8));
    sampleRateCombo = combo(DluRect(111, 63, 78, 30));
    sampleRateCombo->addItems(SampleRateItems());
    // A list starts without a selection; only a stored rate that begins an item selects one.
    for (QComboBox* box : {formatCombo, bitRateCombo, sampleRateCombo})
        box->setCurrentIndex(-1);

    splitCheck = checkBox(DluRect(21, 110, 10, 10));
    label("Automatically split when the silence is more than", DluRect(32, 111, 155, 8));
    splitEdit = digitsEdit(DluRect(187, 109, 49, 14));
    // The arrows sit at the box's right edge, over its last pixels, as attached arrows do.
    splitSpin = new UpDownCtrl(splitEdit, this);
    splitSpin->setGeometry(DluRect(229, 109, 11, 14));
    label("milliseconds.", DluRect(235, 111, 40, 8));
    label("This feature enable music to be recorded one by one automatically.", DluRect(32, 123, 216, 8));

    noSaveCheck = checkBox(DluRect(21, 139, 10, 10));
    label("Do not save if the track is less than", DluRect(32, 140, 113, 8));
    minLengthEdit = digitsEdit(DluRect(150, 138, 40, 14));
    minLengthSpin = new UpDownCtrl(minLengthEdit, this);
    minLengthSpin->setGeometry(DluRect(184, 137, 10, 14));
    label("seconds.", DluRect(196, 140, 30, 8));

    updateCheck = checkBox(DluRect(21, 158, 10, 10));
    label("Check update automatically.", DluRect(32, 159, 92, 8));

    auto* ok = new QPushButton("OK", this);
    ok->setGeometry(DluRect(181, 188, 50, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setGeometry(DluRect(239, 188, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    connect(splitEdit, &QLineEdit::textChanged, this, &OptionDlg::OnSilenceLengthChanged);
    connect(minLengthEdit, &QLineEdit::textChanged, this, &OptionDlg::OnMinimumLengthChanged);
    connect(splitCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsAutoSplitTime = on ? 1 : 0; });
    connect(noSaveCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsAutoNoSave = on ? 1 : 0; });
    connect(updateCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsCheckUpdate = on ? 1 : 0; });
    connect(bitRateCombo, &CloseUpComboBox::closedUp, this, [this] { settings_.BitRateStr = bitRateCombo->currentText(); });
    connect(sampleRateCombo, &CloseUpComboBox::closedUp, this, [this] { settings_.SampleRateStr = sampleRateCombo->currentText(); });
    bound_ = true;

    // Show the settings. Setting the two numbers runs their correction, so a stored value out
    // of range is put right (and written back) as the dialog opens.
    formatCombo->setCurrentIndex(0);
    SelectFirstBeginningWith(bitRateCombo, settings_.BitRateStr.get());
    SelectFirstBeginningWith(sampleRateCombo, settings_.SampleRateStr.get());
    splitEdit->setText(QString::number(settings_.AutoSplitTime.load()));
    minLengthEdit->setText(QString::number(settings_.NotSaveTime.load()));
    splitSpin->SetRange(kSilenceMinMs, kSilenceMaxMs);
    minLengthSpin->SetRange(kMinLengthMinSeconds, kMinLengthMaxSeconds);
    splitCheck->setChecked(settings_.IsAutoSplitTime.load() != 0);
    noSaveCheck->setChecked(settings_.IsAutoNoSave.load() != 0);
    updateCheck->setChecked(settings_.IsCheckUpdate.load() != 0);

    optionBackground->setGeometry(QRect(optionBackground->pos(), client.size()));
    optionBackground->lower();
}

OptionDlg::~OptionDlg() = default;

void OptionDlg::done(int result)
{
    // The settings are saved at exit too; saving here keeps them if the program dies first.
    settings_.SaveSettings();
    QDialog::done(result);
}

void OptionDlg::OnSilenceLengthChanged()
{
    if (!bound_)
        return;
    ApplyBoundedNumber(splitEdit, settings_.AutoSplitTime, kSilenceMinMs, kSilenceMaxMs);
}

void OptionDlg::OnMinimumLengthChanged()
{
    if (!bound_)
        return;
    ApplyBoundedNumber(minLengthEdit, settings_.NotSaveTime, kMinLengthMinSeconds, kMinLengthMaxSeconds);
}

} // namespace tarnwick
