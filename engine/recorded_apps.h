#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tarnwick {

// An application that plays (or played) on the sound server, as the user picks it for
// "Only these applications".
struct PlayingApplication {
    QString key;      // what RecordApps holds for it: AppKey(binary, name)
    QString name;     // application.name
    QString binary;   // application.process.binary
    QString iconName; // application.icon_name; may be empty
    bool playingNow = false;
};

// The entry that stands for an application in RecordApps: its application name, or its
// program file when it gives no name. Two programs run by the same binary (a browser's
// helpers, two paplay) are told apart by their names.
QString AppKey(const QString& binary, const QString& name);

// Whether a playback stream of (binary, name) belongs to one of `apps`: an entry names the
// program file (application.process.binary), or else the application name; letter case
// does not matter.
bool AppChosen(const QStringList& apps, const QString& binary, const QString& name);

// "Firefox", or "Firefox and mpv", "Firefox, mpv and 2 more": the chosen applications as
// the window and the status line name them.
QString AppsText(const QStringList& apps);

// The applications of `playing` and those named in `chosen` (played before), one entry
// per key, the playing ones first, each group by name.
std::vector<PlayingApplication> MergeApplications(const std::vector<PlayingApplication>& playing,
                                                  const QStringList& chosen);

} // namespace tarnwick
