#pragma once

#include "engine/song.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {

// The songs the output folder holds, read from the tags of its song files (MP3, FLAC, Opus)
// so that a song is not recorded twice. Read once, on a worker thread of its own, when
// Load() is called at start-up; kept current by Add() and Remove() as tracks are written.
// Every other method may run on any thread (the capture worker asks); one that needs the
// songs waits for the reading to end.
class KnownSongs {
public:
    // A song file as its tags tell it.
    struct Entry {
        QString path;
        QString artistKey;       // the artists, joined and compared without case
        QString titleKey;
        int64_t soundUs = 0;     // the file's length
        int64_t songLengthUs = 0; // the length the player announced (MPRIS_LENGTH); 0: not known
        // A part of a song: the file is more than the tolerance shorter than its song.
        bool IsPart() const;
    };

    // What to do with a whole song that has just been recorded.
    struct Verdict {
        enum class Kind { Keep, AlreadyThere, ReplacesPart };
        Kind kind = Kind::Keep;
        QString existingPath; // the file it matches
    };

    static constexpr int64_t kToleranceUs = 2'000'000;

    KnownSongs() = default;
    ~KnownSongs(); // ends the reading (what is not read yet is left) and waits for it
    KnownSongs(const KnownSongs&) = delete;
    KnownSongs& operator=(const KnownSongs&) = delete;

    // Starts reading `folder` on a worker thread (replacing what was known). Owner thread.
    void Load(const QString& folder);
    // Whether a whole song of `soundUs` that the player calls `song`, about to be kept in
    // `folder`, is in the folder already: a file of the same artists and title (without
    // case) whose length is within the tolerance; or whether it replaces a part of the same
    // song. A folder other than the one read is read first, on the caller's thread.
    Verdict Check(const QString& folder, const Song& song, int64_t soundUs);
    // A track kept at `path` (its folder is the one read).
    void Add(const QString& path, const Song& song, int64_t soundUs);
    void Remove(const QString& path);

    // Reads one file's tags; false when it is no song file (or has no title).
    static bool ReadEntry(const QString& path, Entry* entry);
    static QString ArtistKey(const QStringList& artists);
    static QString TitleKey(const QString& title);

private:
    // Stops early, with what it has, once `stop` is set.
    static std::vector<Entry> ReadFolder(const QString& folder, const std::atomic<bool>* stop = nullptr);
    void WaitForLoad(std::unique_lock<std::mutex>& lock);
    static QString CleanFolder(const QString& folder);

    std::mutex mutex_;
    std::condition_variable loaded_;
    bool loading_ = false;
    QString folder_;            // the folder entries_ is of
    std::vector<Entry> entries_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

} // namespace tarnwick
