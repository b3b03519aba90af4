#include "app/record_options.h"

#include "engine/recorded_apps.h"
#include "engine/opus_track_encoder.h"
#include "settings/settings.h"
#include "version.h"

#include <QDir>

#include <algorithm>
#include <array>

namespace tarnwick {

namespace {

// The choices and limits of the options dialog, so that a run from the command line can
// never record with a setting the dialog would not allow.
constexpr std::array<int32_t, 11> kBitRatesKbps{16, 32, 40, 48, 64, 96, 128, 160, 192, 256, 320};
constexpr std::array<int32_t, 5> kSampleRatesHz{22050, 32000, 44100, 48000, 96000};
constexpr int32_t kMinSplitMs = kAutoSplitTimeMinMs;
constexpr int32_t kMaxSplitMs = kAutoSplitTimeMaxMs;
constexpr int32_t kMinTrackSeconds = kNotSaveTimeMinSeconds;
constexpr int32_t kMaxTrackSeconds = kNotSaveTimeMaxSeconds;
// Far beyond any real recording; keeps the arithmetic well inside 64 bits.
constexpr int64_t kMaxDurationMs = int64_t{100000} * 3600 * 1000;

// A plain non-negative decimal number, optionally followed by the given unit (the form the
// settings themselves store, "128kbps"). None for anything else.
std::optional<int32_t> ParseCount(const QString& text, const QString& unit = {})
{
    // The unit is cut off in any letter case, so "128kbps", "128KBPS" and "128" all give 128.
    // Spaces are trimmed only at the outer ends: "128 kbps" leaves "128 " and is refused.
    QString digits = text.trimmed();
    if (!unit.isEmpty() && digits.endsWith(unit, Qt::CaseInsensitive))
        digits.chop(unit.size());
    // Nine digits reach at most 999,999,999, which fits in 32 bits, so the conversion at the end
    // cannot overflow. Leading zeros count towards the nine.
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    // Compares with ASCII digits rather than asking QChar, which would also take digits of other
    // scripts. A sign or a decimal point fails here too, so callers that allow a minus must remove
    // it first.
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return digits.toInt();
}

template <std::size_t N>
QString JoinChoices(const std::array<int32_t, N>& choices)
{
    QStringList parts;
    for (const int32_t choice : choices)
        parts << QString::number(choice);
    return parts.join(QStringLiteral(", "));
}

template <std::size_t N>
bool IsOneOf(const std::array<int32_t, N>& choices, int32_t value)
{
    return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// Starts from a fresh result, so the options read before the error are dropped and the caller gets
// only the message.
RecordOptions::ParseResult Fail(QString text)
{
    RecordOptions::ParseResult result;
    result.outcome = RecordOptions::Outcome::Error;
    result.errorText = std::move(text);
    return result;
}

} // namespace

// Adds up number-and-unit parts from left to right. "1h30" reads 1 with h as 3,600,000 ms, then
// the bare 30 in units of 3,600,000 / 60 = 60,000 ms, for 5,400,000 ms in total. Units may repeat
// or come in any order, so "30m1h" gives the same sum. None for empty, malformed, zero or overlong
// input.
std::optional<int64_t> RecordOptions::ParseDurationMs(const QString& text)
{
    const QString duration = text.trimmed().toLower();
    if (duration.isEmpty())
        return std::nullopt;

    int64_t totalMs = 0;
    int64_t lastUnitMs = 0; // the unit of the part before; 0 at the start
    qsizetype pos = 0;
    while (pos < duration.size()) {
        const qsizetype start = pos;
        while (pos < duration.size() && duration[pos] >= u'0' && duration[pos] <= u'9')
            ++pos;
        const qsizetype digitCount = pos - start;
        // No digits means a unit without a number, as in "h30". Twelve digits always fit in 64
        // bits, so toLongLong cannot fail on what passes.
        if (digitCount == 0 || digitCount > 12)
            return std::nullopt;
        const int64_t number = duration.mid(start, digitCount).toLongLong();

        // A bare number, only as the last part, counts in the unit below the one before it,
        // as people write lengths: "90" is seconds, "1h30" an hour and a half, "2m30" two and
        // a half minutes; nothing comes below seconds.
        int64_t unitMs;
        // A character after the digits must be a unit letter, so a space inside the text, as in
        // "1h 30m", is refused.
        if (pos < duration.size()) {
            switch (duration[pos].unicode()) {
            case u's': unitMs = 1000; break;
            case u'm': unitMs = 60 * 1000; break;
            case u'h': unitMs = 3600 * 1000; break;
            default: return std::nullopt;
            }
            ++pos;
        } else if (lastUnitMs == 0) {
            unitMs = 1000;
        } else if (lastUnitMs > 1000) {
            // Dividing by 60 steps one unit down: hours (3,600,000) become minutes (60,000), and
            // minutes become seconds (1,000).
            unitMs = lastUnitMs / 60;
        } else {
            // The part before was in seconds, so "5s30" has no smaller unit to fall to.
            return std::nullopt;
        }
        lastUnitMs = unitMs;
        // Tested by division before multiplying, because twelve digits of hours would overflow 64
        // bits.
        if (number > kMaxDurationMs / unitMs)
            return std::nullopt;
        totalMs += number * unitMs;
        // Each part alone is within the limit, so the sum is at most twice the limit here and
        // cannot overflow before this test. "100000h" is just accepted and "100000h1s" is not.
        if (totalMs > kMaxDurationMs)
            return std::nullopt;
    }
    if (totalMs <= 0)
        return std::nullopt;
    return totalMs;
}

RecordOptions::ParseResult RecordOptions::Parse(const QStringList& arguments)
{
    ParseResult result;
    RecordOptions& options = result.options;

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--help" || argument == u"-h") {
            result.outcome = Outcome::Help;
            return result;
        }
        if (argument == u"--version") {
            result.outcome = Outcome::Version;
            return result;
        }
        if (argument == u"--no-pass-through") {
            options.passThrough = false;
            continue;
        }
        if (argument == u"--player-tracks" || argument == u"--no-player-tracks") {
            options.playerTracks = argument == u"--player-tracks";
            continue;
        }
        if (argument == u"--list-apps") {
            result.outcome = Outcome::ListApps;
            continue;
        }
        if (argument == u"--whole-songs-only") {
            options.wholeSongsOnly = true;
            continue;
        }
        if (argument == u"--no-loudness-tags") {
            options.loudnessTags = false;
            continue;
        }
        if (argument == u"--skip-known-songs") {
            options.skipKnownSongs = true;
            continue;
        }
        if (argument == u"--keep-ads") {
            options.dropAds = false;
            continue;
        }
        if (argument == u"--fetch-covers" || argument == u"--no-fetch-covers") {
            options.fetchCovers = argument == u"--fetch-covers";
            continue;
        }
        if (!argument.startsWith(u"--"))
            return Fail(QStringLiteral("Unexpected argument \"%1\"; options begin with --.").arg(argument));

        QString name = argument;
        QString value;
        bool hasValue = false;
        if (const qsizetype eq = argument.indexOf(u'='); eq >= 0) {
            name = argument.left(eq);
            value = argument.mid(eq + 1);
            hasValue = true;
        }

        static const QStringList valued{"--folder", "--bitrate", "--samplerate", "--split-ms",
                                        "--min-seconds", "--duration", "--name-template",
                                        "--silence-db", "--format", "--app"};
        static const QStringList flags{"--help", "--version", "--no-pass-through", "--player-tracks", "--no-player-tracks",
                                       "--whole-songs-only", "--no-loudness-tags", "--skip-known-songs", "--keep-ads",
                                       "--list-apps", "--fetch-covers", "--no-fetch-covers"};
        if (!valued.contains(name)) {
            if (flags.contains(name))
                return Fail(QStringLiteral("The option %1 takes no value.").arg(name));
            return Fail(QStringLiteral("Unknown option \"%1\".").arg(name));
        }
        if (!hasValue) {
            if (i + 1 >= arguments.size())
                return Fail(QStringLiteral("The option %1 needs a value.").arg(name));
            value = arguments[++i];
        }

        if (name == u"--folder") {
            if (value.trimmed().isEmpty())
                return Fail(QStringLiteral("The option --folder needs a folder name."));
            options.folder = value;
        } else if (name == u"--bitrate") {
            const auto kbps = ParseCount(value, QStringLiteral("kbps"));
            if (!kbps || !IsOneOf(kBitRatesKbps, *kbps))
                return Fail(QStringLiteral("Invalid bit rate \"%1\": choose one of %2 (kbit/s).")
                                .arg(value, JoinChoices(kBitRatesKbps)));
            options.bitRateKbps = *kbps;
        } else if (name == u"--samplerate") {
            const auto hz = ParseCount(value, QStringLiteral("Hz"));
            if (!hz || !IsOneOf(kSampleRatesHz, *hz))
                return Fail(QStringLiteral("Invalid sample rate \"%1\": choose one of %2 (Hz).")
                                .arg(value, JoinChoices(kSampleRatesHz)));
            options.sampleRateHz = *hz;
        } else if (name == u"--split-ms") {
            const auto ms = ParseCount(value);
            if (!ms || (*ms != 0 && (*ms < kMinSplitMs || *ms > kMaxSplitMs)))
                return Fail(QStringLiteral("Invalid silence length \"%1\": give %2 to %3 milliseconds, or 0 for no splitting.")
                                .arg(value).arg(kMinSplitMs).arg(kMaxSplitMs));
            options.splitMs = *ms;
        } else if (name == u"--min-seconds") {
            const auto seconds = ParseCount(value);
            if (!seconds || (*seconds != 0 && (*seconds < kMinTrackSeconds || *seconds > kMaxTrackSeconds)))
                return Fail(QStringLiteral("Invalid minimum track length \"%1\": give %2 to %3 seconds, or 0 to keep every track.")
                                .arg(value).arg(kMinTrackSeconds).arg(kMaxTrackSeconds));
            options.minSeconds = *seconds;
        } else if (name == u"--silence-db") {
            // A level below full scale, so negative; 0 switches it off.
            const QString trimmed = value.trimmed();
            const auto magnitude = trimmed.startsWith(u'-') ? ParseCount(trimmed.mid(1)) : ParseCount(trimmed);
            const int32_t db = magnitude && trimmed.startsWith(u'-') ? -*magnitude : magnitude.value_or(1);
            if (!magnitude || (db != 0 && (db < kSilenceLevelMinDb || db > kSilenceLevelMaxDb)))
                return Fail(QStringLiteral("Invalid silence level \"%1\": give %2 to %3 dB, or 0 for digital silence only.")
                                .arg(value).arg(kSilenceLevelMinDb).arg(kSilenceLevelMaxDb));
            options.silenceDb = db;
        } else if (name == u"--name-template") {
            if (value.trimmed().isEmpty())
                return Fail(QStringLiteral("The option --name-template needs a template, such as \"{artist} - {title}\"."));
            options.nameTemplate = value;
        } else if (name == u"--app") {
            if (value.trimmed().isEmpty())
                return Fail(QStringLiteral("The option --app needs an application name or program, as --list-apps shows them."));
            if (!options.apps)
                options.apps = QStringList{};
            options.apps->append(value.trimmed());
        } else if (name == u"--format") {
            const QString format = value.trimmed().toLower();
            if (format != u"mp3" && format != u"flac" && format != u"opus")
                return Fail(QStringLiteral("Invalid format \"%1\": choose mp3, flac or opus.").arg(value));
            options.format = format;
        } else if (name == u"--duration") {
            const auto ms = ParseDurationMs(value);
            if (!ms)
                return Fail(QStringLiteral("Invalid duration \"%1\": give a length such as 90s, 45m, 2h or 1h30m.")
                                .arg(value));
            options.durationMs = *ms;
        }
    }
    return result;
}

QString RecordOptions::HelpText(const QString& programName)
{
    return QStringLiteral(
               "Usage: %1 [options]\n"
               "Records what the computer plays into track files, without a window.\n"
               "Options not given take the saved settings of Tarnwick; nothing is saved.\n"
               "\n"
               "  --folder DIR        output folder for the tracks\n"
               "  --format FORMAT     mp3, flac (lossless) or opus\n"
               "  --bitrate KBPS      MP3 and Opus bit rate: %2 (Opus: 64 at least)\n"
               "  --samplerate HZ     MP3 and FLAC sample rate: %3 (Opus: always 48000)\n"
               "  --split-ms N        start a new track after N ms of silence (%4..%5), 0: never\n"
               "  --min-seconds N     delete tracks shorter than N seconds (%6..%7), 0: keep all\n"
               "  --silence-db N      treat sound below N dB (%8..%9) as silence for the split,\n"
               "                      0: only digital silence\n"
               "  --duration LENGTH   stop after LENGTH, e.g. 90s, 45m, 2h, 1h30m (or 1h30)\n"
               "                      (without it: record until Ctrl+C, SIGTERM or SIGHUP)\n"
               "  --no-pass-through   do not play the recorded sound on the sound card\n"
               "  --player-tracks     a new track at each song change of the media player\n"
               "  --no-player-tracks  split only on a new stream and on silence\n"
               "  --name-template T   file name of a track with a song; fields {artist}\n"
               "                      {title} {album} {track} {date} {time}\n"
               "  --whole-songs-only  delete tracks that hold only part of a song\n"
               "  --app NAME          record only this application's own sound, where it plays\n"
               "                      (repeat for several); nothing is rerouted, no pass-through\n"
               "  --list-apps         list the applications that can be recorded, and end\n"
               "  --no-loudness-tags  do not tag tracks with their loudness (ReplayGain)\n"
               "  --skip-known-songs  delete a whole song that the folder already holds\n"
               "  --keep-ads          keep tracks the player marks as advertisements\n"
               "  --fetch-covers      fetch a song's cover the player names by a web address\n"
               "  --no-fetch-covers   take only covers the player keeps in a file\n"
               "  --help              show this text\n"
               "  --version           show the version\n"
               "\n"
               "Exit status: 0 done, 1 the sound could not be set up, 2 bad options,\n"
               "3 the recording failed (the tracks written so far are kept),\n"
               "4 another recorder (Tarnwick or tarnwick-record) is running; nothing was changed.\n"
               "QT_LOGGING_RULES=\"tarnwick.*=true\" shows what the sound layers report.\n")
        .arg(programName, JoinChoices(kBitRatesKbps), JoinChoices(kSampleRatesHz))
        .arg(kMinSplitMs).arg(kMaxSplitMs).arg(kMinTrackSeconds).arg(kMaxTrackSeconds)
        .arg(kSilenceLevelMinDb).arg(kSilenceLevelMaxDb);
}

QString RecordOptions::HelpHint(const QString& programName)
{
    return QStringLiteral("Try \"%1 --help\" for the list of options.").arg(programName);
}

QString RecordOptions::VersionText()
{
    // Ends its own line, because the caller prints it with fputs, which adds no newline. HelpHint
    // has none, as its caller's format supplies it.
    return QStringLiteral("tarnwick-record %1\n").arg(QString::fromLatin1(kVersion));
}

QString RecordOptions::AppsListText(const std::vector<PlayingApplication>& apps)
{
    if (apps.empty())
        return QStringLiteral("No application plays now, and none was chosen before.\n");
    QString text = QStringLiteral("Applications (give one to --app):\n");
    for (const PlayingApplication& app : apps) {
        QString line = QStringLiteral("  %1").arg(app.key);
        if (!app.binary.isEmpty() && app.binary != app.key)
            line += QStringLiteral("  (program %1)").arg(app.binary);
        line += app.playingNow ? QStringLiteral("  playing now") : QStringLiteral("  chosen before");
        text += line + u'\n';
    }
    return text;
}

void RecordOptions::ApplyToSettings(Settings& settings) const
{
    if (apps)
        settings.RecordApps = *apps;
    if (folder)
        settings.SavedFold = QDir(*folder).absolutePath();
    if (bitRateKbps)
        settings.BitRateStr = QStringLiteral("%1kbps").arg(*bitRateKbps);
    if (sampleRateHz)
        settings.SampleRateStr = QStringLiteral("%1Hz").arg(*sampleRateHz);
    if (splitMs) {
        settings.IsAutoSplitTime = *splitMs != 0 ? 1 : 0;
        if (*splitMs != 0)
            settings.AutoSplitTime = *splitMs;
    }
    if (silenceDb)
        settings.SilenceLevelDb = *silenceDb;
    if (playerTracks)
        settings.IsPlayerTracks = *playerTracks ? 1 : 0;
    if (nameTemplate)
        settings.TrackNameTemplate = *nameTemplate;
    if (wholeSongsOnly)
        settings.IsWholeSongsOnly = *wholeSongsOnly ? 1 : 0;
    if (format)
        settings.FormatStr = FormatText(FormatOf(*format));
    if (loudnessTags)
        settings.IsLoudnessTags = *loudnessTags ? 1 : 0;
    if (skipKnownSongs)
        settings.IsSkipKnownSongs = *skipKnownSongs ? 1 : 0;
    if (dropAds)
        settings.IsDropAds = *dropAds ? 1 : 0;
    if (fetchCovers)
        settings.IsFetchCovers = *fetchCovers ? 1 : 0;
    if (minSeconds) {
        settings.IsAutoNoSave = *minSeconds != 0 ? 1 : 0;
        if (*minSeconds != 0)
            settings.NotSaveTime = *minSeconds;
    }
}

QString RecordOptions::AdjustmentNote(const Settings& settings)
{
    if (FormatOf(settings.FormatStr.get()) != TrackFormat::Opus)
        return {};
    const int32_t requested = LeadingInt(settings.BitRateStr.get());
    bool clamped = false;
    const int32_t used = OpusBitRateKbps(requested, &clamped);
    if (!clamped)
        return {};
    return QStringLiteral("Opus records at %1 kbit/s at least: %2 kbit/s is raised to %1 kbit/s.").arg(used).arg(requested);
}

} // namespace tarnwick
