#pragma once

#include <QDBusConnection>
#include <QString>

namespace tarnwick {

// Tells the desktop that a track was saved, through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Without a session bus or the service
// nothing is shown and nothing waits: the call is sent without waiting for an answer.
class TrackNotifier {
public:
    // Tests hand in a connection to a private bus.
    explicit TrackNotifier(QDBusConnection bus = QDBusConnection::sessionBus());

    // Sends "Track saved" with the file's name and the sound's length. false when there is no
    // bus to send it on.
    bool NotifyTrackSaved(const QString& path, double seconds);

    // The notification's body: "Recorded_20260101_200000.mp3 (3:25)"; hours when there are any.
    static QString TrackSavedBody(const QString& path, double seconds);

private:
    QDBusConnection bus_;
};

} // namespace tarnwick
