#include "songs/known_songs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cstdlib>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcKnownSongs, "tarnwick.songs.known")

namespace {

QString FromTag(const TagLib::String& text)
{
    return QString::fromUtf8(text.toCString(true));
}

bool IsSongFile(const QString& name)
{
    return name.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)
           || name.endsWith(QLatin1String(".flac"), Qt::CaseInsensitive)
           || name.endsWith(QLatin1String(".opus"), Qt::CaseInsensitive);
}

} // namespace

bool KnownSongs::Entry::IsPart() const
{
    return songLengthUs > 0 && soundUs + kToleranceUs < songLengthUs;
}

KnownSongs::~KnownSongs()
{
    stopping_ = true;
    if (reader_.joinable())
        reader_.join();
}

QString KnownSongs::ArtistKey(const QStringList& artists)
{
    QStringList keys;
    for (const QString& artist : artists)
        if (!artist.trimmed().isEmpty())
            keys << artist.trimmed().toCaseFolded();
    return keys.join(QStringLiteral(", "));
}

QString KnownSongs::TitleKey(const QString& title)
{
    return title.trimmed().toCaseFolded();
}

QString KnownSongs::CleanFolder(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

bool KnownSongs::ReadEntry(const QString& path, Entry* entry)
{
    TagLib::FileRef file(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Fast);
    if (file.isNull() || !file.file() || !file.audioProperties())
        return false;
    const TagLib::PropertyMap properties = file.file()->properties();
    auto values = [&properties](const char* key) {
        QStringList list;
        const auto found = properties.find(key);
        if (found != properties.end())
            for (const TagLib::String& value : found->second)
                list << FromTag(value);
        return list;
    };
    const QStringList titles = values("TITLE");
    if (titles.isEmpty() || titles.first().trimmed().isEmpty())
        return false;
    entry->path = path;
    entry->titleKey = TitleKey(titles.first());
    entry->artistKey = ArtistKey(values("ARTIST"));
    entry->soundUs = int64_t{file.audioProperties()->lengthInMilliseconds()} * 1000;
    const QStringList length = values("MPRIS_LENGTH");
    entry->songLengthUs = length.isEmpty() ? 0 : length.first().toLongLong();
    return true;
}

std::vector<KnownSongs::Entry> KnownSongs::ReadFolder(const QString& folder, const std::atomic<bool>* stop)
{
    std::vector<Entry> entries;
    if (folder.isEmpty())
        return entries;
    QDirIterator files(folder, QDir::Files | QDir::Readable | QDir::NoDotAndDotDot);
    while (files.hasNext() && !(stop && stop->load())) {
        const QString path = files.next();
        Entry entry;
        if (IsSongFile(path) && ReadEntry(path, &entry))
            entries.push_back(std::move(entry));
    }
    qCDebug(lcKnownSongs) << entries.size() << "songs in" << folder;
    return entries;
}

void KnownSongs::Load(const QString& folder)
{
    if (reader_.joinable())
        reader_.join();
    const QString clean = CleanFolder(folder);
    {
        std::lock_guard lock(mutex_);
        loading_ = true;
        folder_ = clean;
        entries_.clear();
    }
    reader_ = std::thread([this, clean] {
        std::vector<Entry> entries = ReadFolder(clean, &stopping_);
        std::lock_guard lock(mutex_);
        // Tracks added while the folder was read are in the folder, and perhaps read too.
        for (Entry& entry : entries_)
            if (std::none_of(entries.begin(), entries.end(), [&entry](const Entry& e) { return e.path == entry.path; }))
                entries.push_back(std::move(entry));
        entries_ = std::move(entries);
        loading_ = false;
        loaded_.notify_all();
    });
}

void KnownSongs::WaitForLoad(std::unique_lock<std::mutex>& lock)
{
    loaded_.wait(lock, [this] { return !loading_; });
}

KnownSongs::Verdict KnownSongs::Check(const QString& folder, const Song& song, int64_t soundUs)
{
    const QString clean = CleanFolder(folder);
    std::unique_lock lock(mutex_);
    WaitForLoad(lock);
    if (clean != folder_) {
        // The user chose another folder since: read it now, once.
        lock.unlock();
        std::vector<Entry> entries = ReadFolder(clean);
        lock.lock();
        WaitForLoad(lock);
        folder_ = clean;
        entries_ = std::move(entries);
    }
    const QString artist = ArtistKey(song.artists);
    const QString title = TitleKey(song.title);
    Verdict verdict;
    for (const Entry& entry : entries_) {
        if (entry.titleKey != title || entry.artistKey != artist)
            continue;
        if (!entry.IsPart() && std::llabs(entry.soundUs - soundUs) <= kToleranceUs) {
            verdict.kind = Verdict::Kind::AlreadyThere;
            verdict.existingPath = entry.path;
            return verdict;
        }
        const int64_t length = song.lengthUs > 0 ? song.lengthUs : soundUs;
        if (entry.IsPart() && std::llabs(entry.songLengthUs - length) <= kToleranceUs) {
            verdict.kind = Verdict::Kind::ReplacesPart;
            verdict.existingPath = entry.path;
        }
    }
    return verdict;
}

void KnownSongs::Add(const QString& path, const Song& song, int64_t soundUs)
{
    if (song.title.trimmed().isEmpty())
        return;
    Entry entry;
    entry.path = path;
    entry.artistKey = ArtistKey(song.artists);
    entry.titleKey = TitleKey(song.title);
    entry.soundUs = soundUs;
    entry.songLengthUs = song.lengthUs;
    std::lock_guard lock(mutex_);
    if (CleanFolder(QFileInfo(path).absolutePath()) != folder_)
        return; // another folder: read when a song is checked there
    std::erase_if(entries_, [&path](const Entry& e) { return e.path == path; });
    entries_.push_back(std::move(entry));
}

void KnownSongs::Remove(const QString& path)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&path](const Entry& e) { return e.path == path; });
}

} // namespace tarnwick
