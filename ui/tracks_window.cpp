#include "ui/tracks_window.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kShowItemsTimeoutMs = 5000;

enum Column { kName, kLength, kSong, kFate, kColumns };

} // namespace

QString TrackLengthText(double seconds)
{
    const int64_t whole = static_cast<int64_t>(std::llround(std::max(0.0, seconds)));
    if (whole >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                                 static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
    return QString::asprintf("%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
}

QString TrackSongText(const ClosedTrack& track)
{
    if (!track.song)
        return {};
    return track.wholeSong ? TracksWindow::tr("Whole song") : TracksWindow::tr("Part of a song");
}

QString TrackFateText(const ClosedTrack& track, int32_t minTrackSeconds, bool wholeSongsOnly)
{
    if (!track.failure.isEmpty())
        return TracksWindow::tr("Failed: %1").arg(track.failure);
    if (track.kept)
        return TracksWindow::tr("Kept");
    if (!track.refusal.isEmpty())
        return track.refusal;
    if (track.song && !track.wholeSong && wholeSongsOnly)
        return TracksWindow::tr("Deleted: part of a song");
    if (track.fileBytes <= 0)
        return TracksWindow::tr("Deleted: no sound");
    return TracksWindow::tr("Deleted: shorter than %1 s").arg(minTrackSeconds);
}

TracksWindow::TracksWindow(QWidget* parent, QDBusConnection bus) : QWidget(parent, Qt::Window), bus_(bus)
{
    setObjectName(QStringLiteral("tracksWindow"));
    setWindowTitle(tr("Tracks \u2014 Tarnwick"));
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(tr("&Tracks recorded since Tarnwick started:"), this);
    layout->addWidget(caption);
    list = new QTreeWidget(this);
    list->setObjectName(QStringLiteral("tracksList"));
    list->setColumnCount(kColumns);
    list->setHeaderLabels({tr("Name"), tr("Length"), tr("Song"), tr("Kept or deleted")});
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->header()->setStretchLastSection(true);
    list->header()->setSectionResizeMode(kName, QHeaderView::Interactive);
    list->setColumnWidth(kName, 320);
    list->setAccessibleName(tr("Tracks"));
    caption->setBuddy(list);
    layout->addWidget(list, 1);
    auto* buttons = new QHBoxLayout;
    playButton = new QPushButton(tr("&Play"), this);
    playButton->setObjectName(QStringLiteral("playButton"));
    playButton->setToolTip(tr("Play the track in the desktop's player"));
    showButton = new QPushButton(tr("&Show in folder"), this);
    showButton->setObjectName(QStringLiteral("showInFolderButton"));
    showButton->setToolTip(tr("Show the track in the file manager"));
    auto* closeButton = new QPushButton(tr("&Close"), this);
    closeButton->setObjectName(QStringLiteral("closeTracksButton"));
    buttons->addWidget(playButton);
    buttons->addWidget(showButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    resize(720, 320);

    connect(list, &QTreeWidget::itemActivated, this, [this] { PlaySelected(); });
    connect(list, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    connect(playButton, &QPushButton::clicked, this, &TracksWindow::PlaySelected);
    connect(showButton, &QPushButton::clicked, this, &TracksWindow::ShowSelectedInFolder);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    UpdateButtons();
}

void TracksWindow::AddTrack(const ClosedTrack& track, int32_t minTrackSeconds, bool wholeSongsOnly)
{
    auto* item = new QTreeWidgetItem(list);
    item->setText(kName, QFileInfo(track.path).fileName());
    item->setToolTip(kName, track.path);
    item->setText(kLength, TrackLengthText(track.seconds));
    item->setTextAlignment(kLength, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(kSong, TrackSongText(track));
    item->setText(kFate, TrackFateText(track, minTrackSeconds, wholeSongsOnly));
    // Only a kept file can be played or shown.
    if (track.kept && track.failure.isEmpty())
        item->setData(kName, kPathRole, track.path);
    else
        item->setForeground(kName, palette().brush(QPalette::Disabled, QPalette::Text));
    list->scrollToItem(item);
    if (!list->currentItem())
        list->setCurrentItem(item);
    UpdateButtons();
}

QString TracksWindow::SelectedPath() const
{
    const QTreeWidgetItem* item = list->currentItem();
    return item ? item->data(kName, kPathRole).toString() : QString();
}

void TracksWindow::UpdateButtons()
{
    const bool playable = !SelectedPath().isEmpty();
    playButton->setEnabled(playable);
    showButton->setEnabled(playable);
}

void TracksWindow::PlaySelected()
{
    const QString path = SelectedPath();
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void TracksWindow::ShowSelectedInFolder()
{
    const QString path = SelectedPath();
    if (path.isEmpty())
        return;
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    if (!bus_.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Without a file manager on the bus the call fails (at once, or when activation gives
    // up); the folder is opened instead.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kShowItemsTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [folder](QDBusPendingCallWatcher* done) {
        if (done->isError())
            QDesktopServices::openUrl(folder);
        done->deleteLater();
    });
}

void TracksWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit shownChanged(true);
}

void TracksWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Closed by the user; hidden because the program ends is no choice to remember.
    emit shownChanged(false);
}

} // namespace tarnwick
