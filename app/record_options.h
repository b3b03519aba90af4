#pragma once

#include "engine/recorded_apps.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

class Settings;

// What the headless recorder was asked to do on its command line. Every recording option
// is optional: what is not given keeps the user's saved setting. The overrides live for one
// run only and are never saved.
class RecordOptions {
public:
    // What parsing a command line came to.
    enum class Outcome {
        Run,     // record with these options
        Help,    // print HelpText() and end successfully
        Version, // print VersionText() and end successfully
        ListApps, // print the applications that can be recorded and end
        Error,   // print errorText and HelpHint(), end with status 2
    };

    struct ParseResult;

    std::optional<QString> folder;
    std::optional<int32_t> bitRateKbps;
    std::optional<int32_t> sampleRateHz;
    std::optional<int32_t> splitMs;    // 0: no splitting on silence
    std::optional<int32_t> minSeconds; // 0: keep every track, however short
    std::optional<int32_t> silenceDb;  // -90..-30: quiet sound is silence; 0: zero bytes only
    std::optional<int64_t> durationMs; // none: until SIGINT or SIGTERM
    bool passThrough = true;
    std::optional<bool> playerTracks;   // a new track at each song change of the player
    std::optional<QString> nameTemplate; // file name of a track with a song
    std::optional<bool> wholeSongsOnly; // delete tracks that hold part of a song
    // Record only these applications' own sound (each an application name or a program
    // file), without the virtual device; none: the saved choice.
    std::optional<QStringList> apps;
    std::optional<QString> format;      // "mp3", "flac" or "opus"
    std::optional<bool> loudnessTags;   // tag each kept track with its loudness
    std::optional<bool> skipKnownSongs; // delete a whole song the folder already holds
    std::optional<bool> dropAds;        // never keep an advertisement
    std::optional<bool> fetchCovers;    // fetch covers the player names by an http address

    // The arguments after the program name. Accepts "--name value" and "--name=value".
    static ParseResult Parse(const QStringList& arguments);

    // "90s", "45m", "2h", "1h30m", or a bare number of seconds. None for anything else, for
    // zero and for absurdly long durations.
    static std::optional<int64_t> ParseDurationMs(const QString& text);

    static QString HelpText(const QString& programName);
    static QString HelpHint(const QString& programName);
    // "tarnwick-record <version>" and a line end.
    static QString VersionText();
    // The --list-apps table: one line per application, those playing now first.
    static QString AppsListText(const std::vector<PlayingApplication>& apps);

    // Puts the given overrides into the process-wide settings, in memory only.
    void ApplyToSettings(Settings& settings) const;
    // What the recording will do other than asked, for the user: empty when nothing (an Opus
    // bit rate below the lowest Opus rate is raised to it).
    static QString AdjustmentNote(const Settings& settings);
};

struct RecordOptions::ParseResult {
    Outcome outcome = Outcome::Run;
    RecordOptions options;
    QString errorText; // one sentence naming the option and what it accepts
};

} // namespace tarnwick
