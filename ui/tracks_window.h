#pragma once

#include "engine/recorder_listener.h"

#include <QDBusConnection>
#include <QWidget>

#include <cstdint>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarnwick {

// What the Tracks list says about one closed track, apart from the window so that tests
// can read it: "Kept", "Deleted: shorter than 5 s", "Deleted: no sound", "Deleted: part of a
// song", "Failed: <why>"; and "Whole song", "Part of a song" or "" for a track without one.
QString TrackFateText(const ClosedTrack& track, int32_t minTrackSeconds, bool wholeSongsOnly);
QString TrackSongText(const ClosedTrack& track);
// "3:25", or "1:02:03" from an hour on.
QString TrackLengthText(double seconds);

// The tracks of this run, one row each as it closes: name, length, whole song or part, kept
// or deleted and why. A window of its own with the desktop's decorations. Double-click (or
// Enter, or Play) opens a kept track in the desktop's player; Show in folder asks the file
// manager to show it (org.freedesktop.FileManager1), or opens the folder when none answers.
class TracksWindow : public QWidget {
    Q_OBJECT
public:
    // Tests hand in a connection to a private bus.
    explicit TracksWindow(QWidget* parent = nullptr, QDBusConnection bus = QDBusConnection::sessionBus());

    void AddTrack(const ClosedTrack& track, int32_t minTrackSeconds, bool wholeSongsOnly);

    QTreeWidget* List() const { return list; }
    QPushButton* PlayButton() const { return playButton; }
    QPushButton* ShowInFolderButton() const { return showButton; }

    // The selected row's track, its file, the desktop's way.
    void PlaySelected();
    void ShowSelectedInFolder();

signals:
    // The window was shown, or closed by the user.
    void shownChanged(bool shown);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString SelectedPath() const;
    void UpdateButtons();

    QTreeWidget* list = nullptr;
    QPushButton* playButton = nullptr;
    QPushButton* showButton = nullptr;
    QDBusConnection bus_;
};

} // namespace tarnwick
