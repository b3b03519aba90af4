#include "ui/option_dlg.h"

#include "engine/opus_track_encoder.h"
#include "settings/settings.h"
#include "ui/accessibility.h"
#include "ui/pellham_layout.h"
#include "ui/skin_palette.h"
#include "ui/record_source_box.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QSignalBlocker>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/skin.h"

namespace tarnwick {

namespace {

// The same limits serve the arrows and the correction of typed text. If the two differed, the
// arrows could step to a number that the correction would at once pull back.
constexpr int kSilenceMinMs = kAutoSplitTimeMinMs;
constexpr int kSilenceMaxMs = kAutoSplitTimeMaxMs;
constexpr int kMinLengthMinSeconds = kNotSaveTimeMinSeconds;
constexpr int kMinLengthMaxSeconds = kNotSaveTimeMaxSeconds;
constexpr int kSuggestedSilenceLevelDb = -60; // shown while the level is off

// The order matters, because SelectFirstBeginningWith takes the first match: a stored "16" begins
// both "16kbps" and "160kbps", and "32" both "32kbps" and "320kbps". The shorter rate has to stand
// before the longer one.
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

// The caller's label stretches the picture to the dialog's size, so the size of the fallback need
// not match the dialog.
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
    // The number is stored before it is checked, and an out-of-range one is replaced further down.
    // This relies on lower not exceeding upper: the corrected text then passes both checks when
    // the handler runs again, so the nesting ends after one round.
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
        // Stored again here, so the setting ends up corrected even if the edit box's signal is
        // blocked or not connected.
        setting = corrected;
    }
}

// A caption without its mnemonic marker, for a screen reader's name: "&Bit Rate:" gives
// "Bit Rate:".
QString WithoutMnemonic(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&')
            text.remove(i, 1); // "&&" keeps one
    }
    return text;
}

} // namespace

// Runs when the list closes without a pick as well, so closedUp means "the list was closed", not
// "the choice changed". Receivers have to read the current item themselves.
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
    // Named after the number they step, for screen readers.
    setAccessibleName(buddy_->accessibleName());
    up->setObjectName(QStringLiteral("upArrow"));
    down->setObjectName(QStringLiteral("downArrow"));
    up->setAccessibleName(tr("More: %1").arg(buddy_->accessibleName()));
    down->setAccessibleName(tr("Less: %1").arg(buddy_->accessibleName()));
    connect(up, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
    buddy_->installEventFilter(this);
}

// Affects later steps only; the text already in the box is left alone. lower must not exceed
// upper, as std::clamp requires.
void UpDownCtrl::SetRange(int lower, int upper)
{
    lower_ = lower;
    upper_ = upper;
}

void UpDownCtrl::Step(int direction)
{
    // 64-bit, so that a step up from the largest 32-bit number does not overflow before it is
    // clamped. With a range of 1 to 10, a step up from 10 stays at 10, and a step up from 50 lands
    // on 10.
    const int64_t current = LeadingInt(buddy_->text());
    const int64_t next = std::clamp<int64_t>(current + direction, lower_, upper_);
    // Emits textChanged, through which the dialog stores the new number. It does not emit
    // textEdited or editingFinished.
    buddy_->setText(QString::number(next));
}

// Makes the Up and Down keys in the edit box work like the arrow buttons. Returning true keeps the
// key from the box; other events go on to it unchanged.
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
    InstallAccessibility();
    setObjectName(QStringLiteral("optionDlg"));
    setWindowTitle(tr("Option"));

    optionBackground = new QLabel(this);
    optionBackground->setObjectName(QStringLiteral("optionBackground"));
    optionBackground->setPixmap(BackgroundPicture());
    optionBackground->setScaledContents(true);

    // Dark text on the skin's yellow under any style, a dark one included.
    ApplySkinPalette(this);

    // Laid out rather than placed: every text gets the room its font needs, at any font size
    // and scale. The designed size is the smallest the dialog gets; on a screen too small for
    // the rows they scroll, and OK and Cancel stay in view below them.
    auto* dialogLayout = new QVBoxLayout(this);
    dialogLayout->setContentsMargins(0, 0, DluToPxX(11), DluToPxY(8));
    dialogLayout->setSpacing(0);
    scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("optionScroll"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The skin shows through the scrolled rows.
    scrollArea->setAutoFillBackground(false);
    scrollArea->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("optionContent"));
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(DluToPxX(11), DluToPxY(8), 0, 0);
    outer->setSpacing(DluToPxY(8));

    auto* outputGroup = new QGroupBox(tr("Output Format:"), this);
    auto* outputGrid = new QGridLayout(outputGroup);
    outputGrid->setColumnStretch(2, 1);
    outputGrid->setHorizontalSpacing(DluToPxX(10));
    auto addListRow = [&](int row, const char* text, const char* name, const char* description) {
        auto* label = new QLabel(tr(text), outputGroup);
        auto* box = new CloseUpComboBox(outputGroup);
        box->setObjectName(QString::fromLatin1(name));
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        label->setBuddy(box);
        box->setAccessibleName(WithoutMnemonic(tr(text)).chopped(1));
        box->setAccessibleDescription(tr(description));
        outputGrid->addWidget(label, row, 0);
        outputGrid->addWidget(box, row, 1);
        return box;
    };
    formatCombo = addListRow(0, QT_TR_NOOP("&Audio Recording:"), "formatCombo", QT_TR_NOOP("The type of the recorded files"));
    // MP3 first, as it always was; the others after it (the list is not sorted).
    formatCombo->addItems({QString::fromLatin1(kMp3FormatStr), QString::fromLatin1(kFlacFormatStr),
                           QString::fromLatin1(kOpusFormatStr)});
    bitRateCombo = addListRow(1, QT_TR_NOOP("&Bit Rate:"), "bitRateCombo", QT_TR_NOOP("The bit rate of new recordings, in kbit/s"));
    bitRateCombo->addItems(BitRateItems());
    sampleRateCombo = addListRow(2, QT_TR_NOOP("Sample &Rate:"), "sampleRateCombo", QT_TR_NOOP("The sample rate of new recordings, in Hz"));
    sampleRateCombo->addItems(SampleRateItems());
    // A list starts without a selection; only a stored rate that begins an item selects one.
    for (QComboBox* box : {formatCombo, bitRateCombo, sampleRateCombo})
        box->setCurrentIndex(-1);
    formatNote = new QLabel(outputGroup);
    formatNote->setObjectName(QStringLiteral("formatNote"));
    formatNote->setWordWrap(true);
    outputGrid->addWidget(formatNote, 1, 2);
    outer->addWidget(outputGroup);

    auto* controlGroup = new QGroupBox(tr("Control:"), this);
    controlRows = new QVBoxLayout(controlGroup);
    auto checkBox = [controlGroup](const char* text, const char* name, const char* description) {
        auto* box = new QCheckBox(tr(text), controlGroup);
        box->setObjectName(QString::fromLatin1(name));
        box->setAccessibleDescription(tr(description));
        return box;
    };
    auto digitsEdit = [controlGroup](const char* name, const char* accessibleName) {
        auto* edit = new QLineEdit(controlGroup);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
        edit->setAccessibleName(tr(accessibleName));
        // Room for the largest number, "100000".
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("1000000")) + 12);
        return edit;
    };
    // A check box, its number with the arrows beside it, and the unit.
    auto numberRow = [&](QCheckBox* box, QLineEdit* edit, UpDownCtrl* arrows, const char* unit) {
        auto* row = new QHBoxLayout;
        row->addWidget(box);
        row->addSpacing(DluToPxX(2));
        row->addWidget(edit);
        row->addWidget(arrows);
        row->setSpacing(0);
        row->addSpacing(DluToPxX(4));
        row->addWidget(new QLabel(tr(unit), controlGroup));
        row->addStretch(1);
        controlRows->addLayout(row);
    };
    auto arrowsFor = [controlGroup](QLineEdit* edit) {
        auto* arrows = new UpDownCtrl(edit, controlGroup);
        arrows->setFixedSize(edit->sizeHint().height() * 2 / 3, edit->sizeHint().height());
        return arrows;
    };

    splitCheck = checkBox(QT_TR_NOOP("Automatically &split when the silence is more than"), "splitCheck",
                          QT_TR_NOOP("Starts a new track after a silence of the given length"));
    splitEdit = digitsEdit("splitEdit", QT_TR_NOOP("Silence length in milliseconds"));
    splitSpin = arrowsFor(splitEdit);
    numberRow(splitCheck, splitEdit, splitSpin, QT_TR_NOOP("milliseconds."));
    auto* explanation = new QLabel(tr("This feature enable music to be recorded one by one automatically."), controlGroup);
    explanation->setWordWrap(true);
    // Under the check box's text, not under its box.
    QStyleOptionButton option;
    option.initFrom(splitCheck);
    const int indent = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, splitCheck).left();
    explanation->setIndent(0);
    explanation->setContentsMargins(indent, 0, 0, 0);
    controlRows->addWidget(explanation);

    // The level under which sound counts as silence for the split; off: only digital silence.
    silenceLevelCheck = checkBox(QT_TR_NOOP("&Treat sound below"), "silenceLevelCheck",
                                 QT_TR_NOOP("Counts quiet sound, such as noise or dither between songs, as silence for the split"));
    silenceLevelEdit = digitsEdit("silenceLevelEdit", QT_TR_NOOP("Silence level in dB"));
    silenceLevelEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]*"), silenceLevelEdit));
    silenceLevelSpin = arrowsFor(silenceLevelEdit);
    numberRow(silenceLevelCheck, silenceLevelEdit, silenceLevelSpin, QT_TR_NOOP("dB as silence."));

    noSaveCheck = checkBox(QT_TR_NOOP("&Do not save if the track is less than"), "noSaveCheck",
                           QT_TR_NOOP("Deletes tracks shorter than the given length when they end"));
    minLengthEdit = digitsEdit("minLengthEdit", QT_TR_NOOP("Minimum track length in seconds"));
    minLengthSpin = arrowsFor(minLengthEdit);
    numberRow(noSaveCheck, minLengthEdit, minLengthSpin, QT_TR_NOOP("seconds."));

    updateCheck = checkBox(QT_TR_NOOP("Check &update automatically."), "updateCheck",
                           QT_TR_NOOP("Asks for a newer version when the program starts"));
    // Each check box only as wide as its text: a click beside the text would not tick it.
    controlRows->addWidget(updateCheck, 0, Qt::AlignLeft);
    notifyCheck = checkBox(QT_TR_NOOP("Show a &notification when a track is saved."), "notifyCheck",
                           QT_TR_NOOP("A desktop notification with the name and length of each saved track"));
    controlRows->addWidget(notifyCheck, 0, Qt::AlignLeft);

    // Songs announced by the media player.
    playerTracksCheck = checkBox(QT_TR_NOOP("New trac&k at each song change of the player"), "playerTracksCheck",
                                 QT_TR_NOOP("Starts a new track, named and tagged after the song, when the player playing into the recording changes songs"));
    controlRows->addWidget(playerTracksCheck, 0, Qt::AlignLeft);
    auto* templateRow = new QHBoxLayout;
    auto* templateLabel = new QLabel(tr("&File name"), controlGroup);
    nameTemplateEdit = new QLineEdit(controlGroup);
    nameTemplateEdit->setObjectName(QStringLiteral("nameTemplateEdit"));
    nameTemplateEdit->setAccessibleName(tr("File name of a track with a song"));
    nameTemplateEdit->setToolTip(tr("Fields: {artist} {title} {album} {track} {date} {time}"));
    templateLabel->setBuddy(nameTemplateEdit);
    templateRow->addWidget(templateLabel);
    templateRow->addWidget(nameTemplateEdit, 1);
    controlRows->addLayout(templateRow);
    wholeSongsCheck = checkBox(QT_TR_NOOP("Keep &whole songs only"), "wholeSongsCheck",
                               QT_TR_NOOP("Deletes a track that holds only part of a song (recording started or stopped mid-song)"));
    controlRows->addWidget(wholeSongsCheck, 0, Qt::AlignLeft);
    fetchCoversCheck = checkBox("", "fetchCoversCheck", "");
    fetchCoversCheck->setText(tr("Fetch covers named by the player"));
    fetchCoversCheck->setAccessibleDescription(
        tr("Asks the web for a song's cover when the player names it by an http or https address"));
    controlRows->addWidget(fetchCoversCheck, 0, Qt::AlignLeft);
    // How much sound is kept while idle for a recording that starts during a song; 0: off.
    {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(tr("Wh&en recording starts during a song, begin at the song's start"), controlGroup);
        preRecordEdit = digitsEdit("preRecordEdit", QT_TR_NOOP("Seconds kept before a recording starts"));
        preRecordEdit->setAccessibleDescription(
            tr("Up to this many seconds of sound are kept while not recording; 0 turns it off"));
        label->setBuddy(preRecordEdit);
        preRecordSpin = arrowsFor(preRecordEdit);
        row->addWidget(label);
        row->addSpacing(DluToPxX(2));
        row->addWidget(preRecordEdit);
        row->addWidget(preRecordSpin);
        row->setSpacing(0);
        row->addSpacing(DluToPxX(4));
        row->addWidget(new QLabel(tr("seconds back at most (0 = off)."), controlGroup));
        row->addStretch(1);
        controlRows->addLayout(row);
    }
    // What is done with each track as it is kept.
    loudnessTagsCheck = checkBox("", "loudnessTagsCheck", "");
    loudnessTagsCheck->setText(tr("Tag each track with its &loudness (ReplayGain)"));
    loudnessTagsCheck->setAccessibleDescription(tr("Players that read ReplayGain tags play every track at the same loudness"));
    skipKnownSongsCheck = checkBox("", "skipKnownSongsCheck", "");
    skipKnownSongsCheck->setText(tr("Don't keep a song that is already in the f&older"));
    skipKnownSongsCheck->setAccessibleDescription(
        tr("Deletes a whole song whose artist, title and length match a song file in the folder; a whole song replaces a part of it, which goes to the trash"));
    dropAdsCheck = checkBox("", "dropAdsCheck", "");
    dropAdsCheck->setText(tr("Don't keep ad&vertisements"));
    dropAdsCheck->setAccessibleDescription(tr("Deletes a track that the player marks as an advertisement"));
    for (QCheckBox* box : {loudnessTagsCheck, skipKnownSongsCheck, dropAdsCheck})
        controlRows->addWidget(box, 0, Qt::AlignLeft);
    outer->addWidget(controlGroup);
    outer->addStretch(1);
    scrollArea->setWidget(content);
    content->setAutoFillBackground(false); // setWidget switched it on
    dialogLayout->addWidget(scrollArea, 1);
    dialogLayout->addSpacing(DluToPxY(8));

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    for (QPushButton* button : {ok, cancel})
        button->setMinimumSize(DluToPxX(50), DluToPxY(14));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addSpacing(DluToPxX(8) - buttons->spacing());
    buttons->addWidget(cancel);
    dialogLayout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    connect(splitEdit, &QLineEdit::textChanged, this, &OptionDlg::OnSilenceLengthChanged);
    connect(minLengthEdit, &QLineEdit::textChanged, this, &OptionDlg::OnMinimumLengthChanged);
    connect(preRecordEdit, &QLineEdit::textChanged, this, &OptionDlg::OnPreRecordChanged);
    connect(splitCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsAutoSplitTime = on ? 1 : 0; });
    connect(silenceLevelCheck, &QCheckBox::clicked, this, [this] { ApplySilenceLevel(); });
    connect(silenceLevelEdit, &QLineEdit::textChanged, this, [this] { ApplySilenceLevel(); });
    // Corrected when the typing is done: "-6" on the way to "-60" is no value to correct.
    connect(silenceLevelEdit, &QLineEdit::editingFinished, this, &OptionDlg::CorrectSilenceLevel);
    connect(noSaveCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsAutoNoSave = on ? 1 : 0; });
    connect(updateCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsCheckUpdate = on ? 1 : 0; });
    connect(notifyCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsNotifyTrackSaved = on ? 1 : 0; });
    connect(playerTracksCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsPlayerTracks = on ? 1 : 0; });
    connect(wholeSongsCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsWholeSongsOnly = on ? 1 : 0; });
    connect(fetchCoversCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsFetchCovers = on ? 1 : 0; });
    connect(nameTemplateEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        // An empty template would name every song file the same: keep the default then.
        settings_.TrackNameTemplate = text.trimmed().isEmpty() ? QString::fromUtf8(kDefaultTrackNameTemplate) : text;
    });
    connect(loudnessTagsCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsLoudnessTags = on ? 1 : 0; });
    connect(skipKnownSongsCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsSkipKnownSongs = on ? 1 : 0; });
    connect(dropAdsCheck, &QCheckBox::clicked, this, [this](bool on) { settings_.IsDropAds = on ? 1 : 0; });
    connect(formatCombo, &CloseUpComboBox::closedUp, this, [this] {
        settings_.FormatStr = formatCombo->currentText();
        ShowFormatRules();
    });
    connect(bitRateCombo, &CloseUpComboBox::closedUp, this, [this] {
        settings_.BitRateStr = bitRateCombo->currentText();
        ShowFormatRules();
    });
    connect(sampleRateCombo, &CloseUpComboBox::closedUp, this, [this] { settings_.SampleRateStr = sampleRateCombo->currentText(); });
    bound_ = true;

    // Show the settings. Setting the two numbers runs their correction, so a stored value out
    // of range is put right (and written back) as the dialog opens.
    formatCombo->setCurrentIndex(formatCombo->findText(FormatText(FormatOf(settings_.FormatStr.get()))));
    SelectFirstBeginningWith(bitRateCombo, settings_.BitRateStr.get());
    SelectFirstBeginningWith(sampleRateCombo, settings_.SampleRateStr.get());
    splitEdit->setText(QString::number(settings_.AutoSplitTime.load()));
    minLengthEdit->setText(QString::number(settings_.NotSaveTime.load()));
    splitSpin->SetRange(kSilenceMinMs, kSilenceMaxMs);
    minLengthSpin->SetRange(kMinLengthMinSeconds, kMinLengthMaxSeconds);
    splitCheck->setChecked(settings_.IsAutoSplitTime.load() != 0);
    silenceLevelSpin->SetRange(kSilenceLevelMinDb, kSilenceLevelMaxDb);
    {
        const int32_t level = settings_.SilenceDb();
        const QSignalBlocker blockEdit(silenceLevelEdit);
        silenceLevelEdit->setText(QString::number(level != 0 ? level : kSuggestedSilenceLevelDb));
        silenceLevelCheck->setChecked(level != 0);
    }
    noSaveCheck->setChecked(settings_.IsAutoNoSave.load() != 0);
    updateCheck->setChecked(settings_.IsCheckUpdate.load() != 0);
    notifyCheck->setChecked(settings_.IsNotifyTrackSaved.load() != 0);
    playerTracksCheck->setChecked(settings_.IsPlayerTracks.load() != 0);
    wholeSongsCheck->setChecked(settings_.IsWholeSongsOnly.load() != 0);
    fetchCoversCheck->setChecked(settings_.IsFetchCovers.load() != 0);
    nameTemplateEdit->setText(settings_.TrackNameTemplate.get());
    preRecordEdit->setText(QString::number(settings_.PreRecordSeconds.load()));
    preRecordSpin->SetRange(kPreRecordMinSeconds, kPreRecordMaxSeconds);
    loudnessTagsCheck->setChecked(settings_.IsLoudnessTags.load() != 0);
    skipKnownSongsCheck->setChecked(settings_.IsSkipKnownSongs.load() != 0);
    dropAdsCheck->setChecked(settings_.IsDropAds.load() != 0);
    ShowFormatRules();

    FitToContents();
}

void OptionDlg::ShowFormatRules()
{
    const TrackFormat format = FormatOf(formatCombo->currentText());
    bitRateCombo->setEnabled(format != TrackFormat::Flac);
    // Opus files are always 48000 Hz.
    sampleRateCombo->setEnabled(format != TrackFormat::Opus);
    QString note;
    if (format == TrackFormat::Flac) {
        note = tr("Lossless: no bit rate.");
    } else if (format == TrackFormat::Opus) {
        bool clamped = false;
        const int32_t used = OpusBitRateKbps(LeadingInt(bitRateCombo->currentText()), &clamped);
        note = clamped ? tr("Opus records at %1 kbit/s at least, at 48000 Hz.").arg(used) : tr("Opus records at 48000 Hz.");
    }
    formatNote->setText(note);
    formatNote->setVisible(!note.isEmpty());
}

void OptionDlg::FitToContents()
{
    const QSize designed = DluRect(0, 0, 307, 214).size();
    // Measured as the style will draw them.
    ensurePolished();
    // The rows as they would stand unscrolled, with OK and Cancel and the margins below.
    const QMargins margins = layout()->contentsMargins();
    const QSize buttons = layout()->itemAt(layout()->count() - 1)->sizeHint();
    const QSize rows = scrollArea->widget()->sizeHint();
    QSize wanted(std::max(rows.width() + margins.right(), buttons.width() + margins.right()),
                 rows.height() + DluToPxY(8) + buttons.height() + margins.bottom());
    wanted = wanted.expandedTo(designed);
    const QSize largest = LargestDialogSize(this);
    QSize size = wanted.boundedTo(largest);
    // Where the rows scroll one way, the bar takes room the other way.
    if (wanted.height() > size.height())
        size.setWidth(std::min(wanted.width() + scrollArea->verticalScrollBar()->sizeHint().width(), largest.width()));
    // Where the width is enough, the rows never scroll sideways (a pixel's rounding of a
    // row would otherwise bring a bar for nothing).
    const bool wide = wanted.width() + (wanted.height() > size.height() ? scrollArea->verticalScrollBar()->sizeHint().width() : 0)
                      <= size.width();
    scrollArea->setHorizontalScrollBarPolicy(wide ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    if (!wide)
        size.setHeight(std::min(size.height() + scrollArea->horizontalScrollBar()->sizeHint().height(), largest.height()));
    setFixedSize(size);
    optionBackground->setGeometry(rect());
    optionBackground->lower();
}

// Appends a widget made elsewhere below the rows of the control group. The group becomes its
// parent and so its owner; row must not be null. The dialog is refitted, as the new row needs more
// height.
void OptionDlg::AddControlRow(QWidget* row)
{
    row->setParent(controlRows->parentWidget());
    controlRows->addWidget(row, 0, Qt::AlignLeft);
    FitToContents();
}

void OptionDlg::ShowRecordSource(const std::vector<PlayingApplication>& playing, bool changeable)
{
    if (recordSource_)
        return;
    recordSource_ = new RecordSourceBox(settings_, playing, changeable, controlRows->parentWidget());
    controlRows->addWidget(recordSource_);
    // The group's new height reaches the dialog's layout only through its size hint.
    controlRows->parentWidget()->updateGeometry();
    layout()->invalidate();
    FitToContents();
}

OptionDlg::~OptionDlg() = default;

// Both accept and reject end up here, so OK and Cancel alike save what the handlers have already
// written to the settings.
void OptionDlg::done(int result)
{
    // Before the save, because a level may still be half typed when the dialog closes; the
    // correction puts the final number into the settings first.
    CorrectSilenceLevel();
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

// Runs for a click on the check box and for each change of the number. Unticked stores 0; ticked
// stores the number only if it is in range. An out-of-range number leaves the previous setting in
// place, so half-typed text never reaches the settings as a level.
void OptionDlg::ApplySilenceLevel()
{
    if (!bound_)
        return;
    const int32_t value = LeadingInt(silenceLevelEdit->text());
    if (!silenceLevelCheck->isChecked())
        settings_.SilenceLevelDb = 0;
    else if (value >= kSilenceLevelMinDb && value <= kSilenceLevelMaxDb)
        settings_.SilenceLevelDb = value;
}

// Brings the box to a number in range, written in its plain form. The second test catches text
// whose value is fine but whose spelling is not, such as one with leading zeros. If the check box
// is unticked, the text is still corrected while the setting stays 0.
void OptionDlg::CorrectSilenceLevel()
{
    const int32_t value = LeadingInt(silenceLevelEdit->text());
    const int32_t corrected = std::clamp(value, kSilenceLevelMinDb, kSilenceLevelMaxDb);
    if (corrected != value || silenceLevelEdit->text() != QString::number(value))
        silenceLevelEdit->setText(QString::number(corrected)); // applies it through textChanged
}

void OptionDlg::OnPreRecordChanged()
{
    if (!bound_)
        return;
    // Corrects at each change rather than when typing ends, unlike the silence level: a number
    // above the upper limit is replaced as soon as the digit that exceeds it is typed.
    ApplyBoundedNumber(preRecordEdit, settings_.PreRecordSeconds, kPreRecordMinSeconds, kPreRecordMaxSeconds);
}

// Also runs from within its own correction: the setText in ApplyBoundedNumber calls it a second
// time, now with a number in range.
void OptionDlg::OnMinimumLengthChanged()
{
    if (!bound_)
        return;
    ApplyBoundedNumber(minLengthEdit, settings_.NotSaveTime, kMinLengthMinSeconds, kMinLengthMaxSeconds);
}

} // namespace tarnwick
