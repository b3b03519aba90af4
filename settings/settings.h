#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tarnwick {

// A string setting that the window thread writes while the capture worker reads it.
// Every access copies the value under a lock, so no thread ever sees a half-written text.
class SharedString {
public:
    SharedString() = default;
    SharedString(const SharedString&) = delete;
    SharedString& operator=(const SharedString&) = delete;

    QString get() const;
    void set(const QString& value);
    SharedString& operator=(const QString& value) { set(value); return *this; }
    operator QString() const { return get(); }
    bool isEmpty() const { return get().isEmpty(); }
    // Sets `value` only while the text is still `expected`, in one step; false when another
    // thread changed it first (a read-modify-write that must not undo that change).
    bool replaceIf(const QString& expected, const QString& value);

private:
    mutable std::mutex mutex_;
    QString value_;
};

// A list of texts shared the same way.
class SharedStringList {
public:
    SharedStringList() = default;
    SharedStringList(const SharedStringList&) = delete;
    SharedStringList& operator=(const SharedStringList&) = delete;

    QStringList get() const;
    void set(const QStringList& value);
    SharedStringList& operator=(const QStringList& value) { set(value); return *this; }
    operator QStringList() const { return get(); }
    bool isEmpty() const { return get().isEmpty(); }

private:
    mutable std::mutex mutex_;
    QStringList value_;
};

inline constexpr const char* kDefaultBitRateStr = "128kbps";
inline constexpr const char* kDefaultSampleRateStr = "44100Hz";
inline constexpr int32_t kDefaultIsCheckUpdate = 1;
inline constexpr int32_t kDefaultIsAutoNoSave = 1;
inline constexpr int32_t kDefaultIsAutoSplitTime = 1;
inline constexpr int32_t kDefaultAutoSplitTimeMs = 300;
inline constexpr int32_t kDefaultNotSaveTimeSeconds = 5;
inline constexpr int32_t kDefaultIsNotifyTrackSaved = 0;
inline constexpr int32_t kDefaultIsTracksWindowShown = 0;
inline constexpr int32_t kDefaultIsPlayerTracks = 1;
inline constexpr const char* kDefaultTrackNameTemplate = "{artist} - {title}";
inline constexpr int32_t kDefaultIsWholeSongsOnly = 0;
inline constexpr int32_t kDefaultSilenceLevelDb = 0; // off: only zero bytes are silence
inline constexpr int32_t kDefaultPreRecordSeconds = 0; // off: a recording begins at the press
// The formats of the options list, as its texts; the MP3 entry is the default.
inline constexpr const char* kMp3FormatStr = "MP3-MPEG Layer-3 Audio(*mp3)";
inline constexpr const char* kFlacFormatStr = "FLAC - Free Lossless Audio Codec(*flac)";
inline constexpr const char* kOpusFormatStr = "Opus - Ogg Opus Audio(*opus)";
inline constexpr const char* kDefaultFormatStr = kMp3FormatStr;
inline constexpr int32_t kDefaultIsLoudnessTags = 1;
inline constexpr int32_t kDefaultIsSkipKnownSongs = 0;
inline constexpr int32_t kDefaultIsDropAds = 1;
inline constexpr int32_t kDefaultIsFetchCovers = 1;
// What the options dialog lets the user type. A stored value outside these ranges (an old
// version, a hand edit) would shred the recording into tiny tracks or delete every track,
// so the programs use the default instead.
inline constexpr int32_t kAutoSplitTimeMinMs = 1;
inline constexpr int32_t kAutoSplitTimeMaxMs = 100000;
inline constexpr int32_t kNotSaveTimeMinSeconds = 5;
inline constexpr int32_t kNotSaveTimeMaxSeconds = 3600;
inline constexpr int32_t kSilenceLevelMinDb = -90;
inline constexpr int32_t kSilenceLevelMaxDb = -30;
inline constexpr int32_t kPreRecordMinSeconds = 0;
inline constexpr int32_t kPreRecordMaxSeconds = 60;

// The user's settings: the eight recorder values, the switch for desktop notifications,
// three for songs from the player and the silence level, loaded at start-up and saved at exit. The program makes
// one store and hands it to whoever reads or changes it. Numbers are atomics and strings are
// SharedStrings, so the capture worker may read them while a dialog on the window thread
// changes them. Until LoadSettings runs, the texts are empty and the numbers zero.
class Settings {
public:
    Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Fills the settings from ~/.config/Tarnwick/Settings.conf; whatever is missing or
    // unreadable takes its default. An empty stored string stays empty.
    void LoadSettings();
    // Writes the settings, the eight recorder values first in their fixed order. Creates the file when needed.
    // Returns false when the file could not be written (the caller may tell the user).
    bool SaveSettings() const;
    // Where LoadSettings and SaveSettings read and write.
    static QString FilePath();

    SharedString BitRateStr;                   // "128kbps"
    SharedString SampleRateStr;                // "44100Hz"
    std::atomic<int32_t> IsCheckUpdate{0};     // 1: check for a newer version at start-up
    std::atomic<int32_t> IsAutoNoSave{0};      // 1: delete tracks shorter than NotSaveTime
    std::atomic<int32_t> IsAutoSplitTime{0};   // 1: split tracks at long silences
    std::atomic<int32_t> AutoSplitTime{0};     // silence that splits, in milliseconds
    std::atomic<int32_t> NotSaveTime{0};       // minimum track length, in seconds
    SharedString SavedFold;                    // output folder; empty until one is chosen
    std::atomic<int32_t> IsNotifyTrackSaved{0}; // 1: a desktop notification for each saved track
    std::atomic<int32_t> IsTracksWindowShown{0}; // 1: the Tracks list was open when the program ended

    // Songs announced by the player (beyond the eight values above).
    std::atomic<int32_t> IsPlayerTracks{0};    // 1: a song change of the player starts a new track
    SharedString TrackNameTemplate;            // file name of a track with a song, "{artist} - {title}"
    std::atomic<int32_t> IsWholeSongsOnly{0};  // 1: delete tracks that hold only part of a song
    // Sound below this level (dB of full scale) counts as silence for the split; 0: off.
    std::atomic<int32_t> SilenceLevelDb{0};
    // Seconds of sound kept while idle, so a recording that starts during a song can begin at
    // the song's start; 0: off.
    std::atomic<int32_t> PreRecordSeconds{0};
    // "Only these applications": the applications whose own sound is recorded (each an
    // application name or a program file), without the virtual device; empty: everything
    // the computer plays, through the virtual device.
    SharedStringList RecordApps;
    // 1: a cover the player names by an http or https address is fetched; 0: no request at all.
    std::atomic<int32_t> IsFetchCovers{0};

    // Track files.
    SharedString FormatStr;                    // the format, as the text of the options list
    std::atomic<int32_t> IsLoudnessTags{0};    // 1: tag each kept track with its loudness (ReplayGain)
    std::atomic<int32_t> IsSkipKnownSongs{0};  // 1: delete a whole song that the folder already holds
    std::atomic<int32_t> IsDropAds{0};         // 1: never keep a track the player marks as an advertisement

    // The values the recording uses: AutoSplitTime and NotSaveTime when they lie in the
    // dialog's ranges, otherwise their defaults. Any thread.
    int32_t SplitTimeMs() const;
    int32_t MinTrackSeconds() const;
    // SilenceLevelDb when it lies in the dialog's range; 0 (off) otherwise.
    int32_t SilenceDb() const;
    // PreRecordSeconds when it lies in the dialog's range; 0 (off) otherwise.
    int32_t PreRecordSecondsUsed() const;
    // One line for each stored value that is out of range and replaced by its default when
    // used; empty when all are fine.
    QStringList RangeWarnings() const;
};

// The standard leading-digits conversion: "128kbps" -> 128, "44100Hz" -> 44100,
// "" or "abc" -> 0. Leading white space and a sign are accepted; overflow saturates.
int32_t LeadingInt(const QString& text);

// The track file formats.
enum class TrackFormat { Mp3, Flac, Opus };
// The format a FormatStr names: the entry of the options list it begins like (compared
// without case), or a bare "mp3", "flac" or "opus"; MP3 for anything else.
TrackFormat FormatOf(const QString& formatStr);
// The list's text of a format, and the file suffix it writes ("mp3", "flac", "opus").
QString FormatText(TrackFormat format);
QString FormatSuffix(TrackFormat format);

} // namespace tarnwick
