#pragma once

#include "settings/settings.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick {

// Track files: where they go, what they are called, and which of them are kept.

// The folder the program picks by itself, made when missing: "Tarnwick/" in the music folder
// (XDG_MUSIC_DIR, else the desktop's music folder), or in the user's runtime directory when
// no music folder can be written to (HOME read-only or missing); empty when neither can.
QString DefaultOutputFolder();
// A sentence for the user when `folder` is that stand-in in the runtime directory, whose
// tracks go at logout; empty for any other folder.
QString OutputFolderNote(const QString& folder);
// Tests only: makes DefaultOutputFolder() return `folder` (empty restores the real one).
void OverrideDefaultOutputFolderForTest(const QString& folder);

// Whether a file can be created in `folder`. Probes with a file of a fresh, unique name that
// is created exclusively and removed again; a file the user keeps there is never touched.
bool CanWriteFolder(const QString& folder);

// Makes sure SavedFold names a usable folder: a folder that cannot be written to is made
// (its last component only); when that fails too, or SavedFold is empty, SavedFold is
// replaced by DefaultOutputFolder() (not made here). Returns the folder; `replaced` tells
// whether SavedFold was replaced. A folder the user picks on another thread meanwhile is
// kept: the default only replaces the value that was found unusable.
// Runs on the window thread and on the capture worker.
QString ResolveOutputFolder(SharedString& SavedFold, bool* replaced = nullptr);

// `folder` joined with `fileName`, with one "/" between them.
QString JoinPath(const QString& folder, const QString& fileName);

// "Recorded_" + the local time as yyyyMMdd_HHmmss + suffix + "." + extension, where suffix is
// empty for the first candidate and "_2", "_3", ... for later ones.
QString TrackFileName(const QDateTime& localTime, int candidate = 1, const QString& extension = QStringLiteral("mp3"));

// An open track file. Owns its descriptor; the destructor closes it (without the
// short-track rule: that is CloseTrack's business).
class TrackFile {
public:
    TrackFile() = default;
    ~TrackFile();
    TrackFile(TrackFile&& other) noexcept;
    TrackFile& operator=(TrackFile&& other) noexcept;
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;

    // Creates a new track file in `folder`, named after `localTime`. The file is created
    // exclusively: when the name is taken (a track opened in the same second, or a user's
    // file), a counter is added (Recorded_20140305_142501_2.mp3), so no file is ever
    // emptied. Returns nullopt and sets `error` (a sentence for the user) on failure.
    // `extension` is the format's ("mp3", "flac", "opus").
    static std::optional<TrackFile> Create(const QString& folder, const QDateTime& localTime, QString* error,
                                           const QString& extension = QStringLiteral("mp3"));

    bool isOpen() const { return fd_ >= 0; }
    const QString& path() const { return path_; }
    int64_t bytesWritten() const { return bytesWritten_; }

    // Appends all `size` bytes. false on a failure (disk full, I/O error), with `error` set;
    // what was written before stays in the file.
    bool Write(const uint8_t* data, size_t size, QString* error);
    // Writes `size` bytes over the file at `offset` (which must already hold them).
    bool WriteAt(int64_t offset, const uint8_t* data, size_t size, QString* error);
    // Closes the descriptor; false when the system reports a failure.
    bool Close();
    // Whether the open file is still the one its path names: false when it was deleted or
    // replaced, or its folder was (the data written would then be lost at the close).
    bool StillAtPath() const;
    // For a file that was deleted while it was written, by itself or with its folder (the
    // open file survives it): copies what it holds into a new file of the same name in its
    // folder (made again when it went), or, when that cannot be made, in `fallbackFolder`; a
    // name taken meanwhile gets a counter, as in Create. The track goes on in the new file.
    // false, with `error` set, when neither place takes it, or when the file was only moved
    // or renamed (it is still linked, and holds the track).
    bool Restore(const QString& fallbackFolder, QString* error);

private:
    TrackFile(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    QString path_;
    int64_t bytesWritten_ = 0;
};

// The short-track rule: with `isAutoNoSave` set, a track whose sound lasts less than
// `notSaveTimeSeconds` is deleted; an empty file is always deleted.
bool KeepTrack(bool isAutoNoSave, int64_t soundMicroseconds, int32_t notSaveTimeSeconds, int64_t fileBytes);

} // namespace tarnwick
