#include "engine/held_sound_journal.h"

#include "engine/track_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcJournal, "tarnwick.capture.journal", QtWarningMsg)

namespace {

// A journal of the first form has no count of its frames: they fill the file.
constexpr std::array<char, 8> kFirstMagic = {'T', 'W', 'H', 'E', 'L', 'D', '0', '1'};
constexpr std::array<char, 8> kMagic = {'T', 'W', 'H', 'E', 'L', 'D', '0', '2'};
constexpr off_t kHeaderBytes = 64;
constexpr off_t kReleasedAt = 32; // where the released frame is kept, rewritten as it moves
constexpr off_t kFramesAt = 40;   // and the count of frames of sound, rewritten as it grows
// The file is made longer in steps of this much, zeros written ahead of the sound: the
// page cache then takes a step in a few large pages, and the blocks that fill it cost far
// less than blocks that each make the file longer.
constexpr off_t kPrepareBytes = 256 * 1024;
// Once this much of the file has been handed on, the rest is copied to a new file.
constexpr int64_t kCompactBytes = 2 * 1024 * 1024;
const QString kPrefix = QStringLiteral(".tarnwick-held-");
constexpr qint64 kMaxSidecarBytes = 4 * 1024 * 1024;

// The two files the note of what the held sound belongs to is written to in turn.
QString SidecarSlot(const QString& path, int slot)
{
    return slot == 0 ? path : path.chopped(5) + QStringLiteral(".b.json");
}

struct Header {
    std::array<char, 8> magic = kMagic;
    int32_t channels = 2;
    int32_t bitsPerSample = 16;
    int32_t sampleRate = 0;
    int32_t reserved = 0;
    int64_t baseFrame = 0;
    int64_t releasedFrame = 0;
    int64_t frames = 0;
    std::array<char, 16> padding{};
};
static_assert(sizeof(Header) == kHeaderBytes);
static_assert(offsetof(Header, releasedFrame) == kReleasedAt);
static_assert(offsetof(Header, frames) == kFramesAt);

bool WriteAll(int fd, const void* data, size_t size, off_t at)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
        at += written;
    }
    return true;
}

QJsonObject SongToJson(const Song& song)
{
    return {{"trackId", song.trackId},
            {"title", song.title},
            {"artists", QJsonArray::fromStringList(song.artists)},
            {"album", song.album},
            {"albumArtists", QJsonArray::fromStringList(song.albumArtists)},
            {"trackNumber", song.trackNumber},
            {"date", song.date},
            {"lengthUs", QString::number(song.lengthUs)},
            {"artUrl", song.artUrl}};
}

std::optional<Song> SongFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    auto strings = [](const QJsonValue& v) {
        QStringList list;
        for (const QJsonValue& item : v.toArray())
            list << item.toString();
        return list;
    };
    Song song;
    song.trackId = o.value("trackId").toString();
    song.title = o.value("title").toString();
    song.artists = strings(o.value("artists"));
    song.album = o.value("album").toString();
    song.albumArtists = strings(o.value("albumArtists"));
    song.trackNumber = o.value("trackNumber").toInt();
    song.date = o.value("date").toString();
    song.lengthUs = o.value("lengthUs").toString().toLongLong();
    song.artUrl = o.value("artUrl").toString();
    return song;
}

// Encodes `frames` frames of `pcm` into `fd` with a fresh encoder (with `patchHeader`, one
// that finishes its header: MP3's Info frame); false on a failure.
bool EncodeInto(int fd, const uint8_t* pcm, int64_t frames, const PcmFormat& format, int32_t sampleRate,
                const TrackEncoderFactory& makeEncoder, bool patchHeader)
{
    try {
        std::unique_ptr<TrackEncoder> encoder = makeEncoder(sampleRate, patchHeader);
        std::vector<int16_t> stereo;
        std::vector<uint8_t> out;
        constexpr int64_t kPiece = 16'384;
        off_t at = ::lseek(fd, 0, SEEK_END);
        const off_t streamStart = at;
        auto write = [&] {
            if (!WriteAll(fd, out.data(), out.size(), at))
                return false;
            at += static_cast<off_t>(out.size());
            return true;
        };
        for (int64_t done = 0; done < frames; done += kPiece) {
            const int64_t take = std::min(kPiece, frames - done);
            stereo.resize(static_cast<size_t>(take) * 2);
            format.ToStereo16(pcm + done * format.frameBytes, static_cast<size_t>(take), stereo.data());
            encoder->Encode(stereo.data(), static_cast<size_t>(take), &out);
            if (!write())
                return false;
        }
        encoder->Finish(&out);
        if (!write())
            return false;
        // A stream that counts its samples in its header (FLAC) gets it finished.
        encoder->HeaderPatch(&out);
        return out.empty() || WriteAll(fd, out.data(), out.size(), streamStart);
    } catch (const std::exception& error) {
        qCWarning(lcJournal) << "cannot encode the sound a killed recording held:" << error.what();
        return false;
    }
}

bool HasSound(const uint8_t* pcm, int64_t frames, const PcmFormat& format)
{
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < format.channels; ++c)
            if (format.Sample16(pcm + f * format.frameBytes, c) != 0)
                return true;
    return false;
}

} // namespace

HeldSoundJournal::~HeldSoundJournal() { Discard(); }

bool HeldSoundJournal::Open(const QString& folder, int32_t bitRateKbps)
{
    Discard();
    bitRateKbps_ = bitRateKbps;
    // Unique in the folder: the time, the process and a count of its journals.
    static std::atomic<int> opened{0};
    const QString stem = JoinPath(folder, kPrefix + QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss_zzz") + u'-'
                                              + QString::number(::getpid()) + u'-' + QString::number(++opened));
    path_ = stem + QStringLiteral(".pcm");
    sidecarPath_ = stem + QStringLiteral(".json");
    sidecarSeq_ = 0;
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        const int error = errno;
        qCWarning(lcJournal) << "cannot keep the held sound in" << path_ << std::strerror(error);
        return false;
    }
    // Held for the recording's life: the next start leaves a locked journal alone.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    baseFrame_ = releasedFrame_ = 0;
    fileFrames_ = 0;
    sampleRate_ = 0;
    WriteHeader();
    preparedEnd_ = kHeaderBytes;
    WriteSidecar();
    return true;
}

void HeldSoundJournal::WriteHeader()
{
    Header header;
    header.channels = channels_;
    header.bitsPerSample = bitsPerSample_;
    header.sampleRate = sampleRate_;
    header.baseFrame = baseFrame_;
    header.releasedFrame = releasedFrame_;
    header.frames = fileFrames_;
    WriteAll(fd_, &header, sizeof header, 0);
}

// Zeros written ahead of the sound, up to the next step past `end`.
bool HeldSoundJournal::PrepareUpTo(off_t end)
{
    static const std::vector<uint8_t> zeros(static_cast<size_t>(kPrepareBytes));
    if (end <= preparedEnd_)
        return true;
    const off_t to = (end + kPrepareBytes - 1) / kPrepareBytes * kPrepareBytes;
    while (preparedEnd_ < to) {
        const off_t piece = std::min(to - preparedEnd_, kPrepareBytes);
        if (!WriteAll(fd_, zeros.data(), static_cast<size_t>(piece), preparedEnd_))
            return false;
        preparedEnd_ += piece;
    }
    return true;
}

void HeldSoundJournal::Append(const PcmBlock& block)
{
    if (fd_ < 0)
        return;
    const PcmFormat format = PcmFormat::Of(block);
    const bool sameForm = block.channels == channels_ && block.bitsPerSample == bitsPerSample_
                          && block.sampleRate == sampleRate_;
    if (!sameForm || block.startFrame != baseFrame_ + fileFrames_) {
        // A new form or a stretch that was never held: what the file holds was all handed on.
        if (::ftruncate(fd_, kHeaderBytes) != 0)
            return;
        preparedEnd_ = kHeaderBytes;
        channels_ = block.channels;
        bitsPerSample_ = block.bitsPerSample;
        sampleRate_ = block.sampleRate;
        format_ = format;
        baseFrame_ = releasedFrame_ = block.startFrame;
        fileFrames_ = 0;
        WriteHeader();
    }
    const int64_t frames = format.FramesIn(block.bytes);
    const off_t at = kHeaderBytes + fileFrames_ * format.frameBytes;
    const auto size = static_cast<size_t>(frames * format.frameBytes);
    // The sound first, then its count: a kill between the two loses this block, never
    // takes the zeros ahead for sound.
    const int64_t count = fileFrames_ + frames;
    if (!PrepareUpTo(at + static_cast<off_t>(size)) || !WriteAll(fd_, block.data, size, at)
        || !WriteAll(fd_, &count, sizeof count, kFramesAt)) {
        // A full disk: the tracks need the room more; the recording goes on without.
        const int error = errno;
        qCWarning(lcJournal) << "cannot keep the held sound in" << path_ << std::strerror(error);
        Discard();
        return;
    }
    fileFrames_ = count;
}

void HeldSoundJournal::ReleasedUpTo(int64_t frame)
{
    if (fd_ < 0 || frame <= releasedFrame_)
        return;
    releasedFrame_ = std::min(frame, baseFrame_ + fileFrames_);
    WriteAll(fd_, &releasedFrame_, sizeof releasedFrame_, kReleasedAt);
    const int64_t handedOn = KeepFrom() - baseFrame_;
    if (handedOn * format_.frameBytes < kCompactBytes)
        return;
    // The rest goes to a new file that replaces this one whole, so a kill at any moment
    // leaves one journal that holds it.
    const QString temporary = path_ + QStringLiteral(".new");
    int fd = ::open(QFile::encodeName(temporary).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::flock(fd, LOCK_EX | LOCK_NB);
    const int64_t rest = (fileFrames_ - handedOn) * format_.frameBytes;
    std::vector<uint8_t> bytes(static_cast<size_t>(rest));
    bool ok = ::pread(fd_, bytes.data(), bytes.size(), kHeaderBytes + handedOn * format_.frameBytes)
              == static_cast<ssize_t>(bytes.size());
    std::swap(fd, fd_);
    const off_t preparedBefore = preparedEnd_;
    baseFrame_ += handedOn;
    fileFrames_ -= handedOn;
    WriteHeader();
    ok = ok && WriteAll(fd_, bytes.data(), bytes.size(), kHeaderBytes);
    preparedEnd_ = kHeaderBytes + static_cast<off_t>(bytes.size());
    if (!ok || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path_).constData()) != 0) {
        qCWarning(lcJournal) << "cannot renew the held sound's file" << path_;
        ::close(fd_);
        ::unlink(QFile::encodeName(temporary).constData());
        fd_ = fd;
        baseFrame_ -= handedOn;
        fileFrames_ += handedOn;
        preparedEnd_ = preparedBefore;
        return;
    }
    ::close(fd);
}

void HeldSoundJournal::SetSongs(const std::optional<Song>& song, const std::vector<Cut>& cuts)
{
    song_ = song;
    cuts_ = cuts;
    WriteSidecar();
}

void HeldSoundJournal::SetTrack(const QString& path, const QDateTime& openedAt)
{
    trackPath_ = path;
    trackOpenedAt_ = openedAt;
    trackFirstFrame_ = -1;
    WriteSidecar();
}

void HeldSoundJournal::TrackBegins(int64_t frame)
{
    trackFirstFrame_ = frame;
    WriteSidecar();
}

// The first frame the file must go on holding: the open track's first while the journal
// holds it and it is not too long, else the first not yet handed on.
int64_t HeldSoundJournal::KeepFrom() const
{
    if (trackPath_.isEmpty() || trackFirstFrame_ < baseFrame_ || trackFirstFrame_ > releasedFrame_
        || (releasedFrame_ - trackFirstFrame_) * format_.frameBytes > kTrackKeepBytes)
        return releasedFrame_;
    return trackFirstFrame_;
}

void HeldSoundJournal::WriteSidecar()
{
    if (fd_ < 0)
        return;
    QJsonObject root;
    root["track"] = trackPath_;
    root["openedAt"] = trackOpenedAt_.toString(Qt::ISODateWithMs);
    if (trackFirstFrame_ >= 0)
        root["trackFrame"] = QString::number(trackFirstFrame_);
    root["bitRateKbps"] = bitRateKbps_;
    if (song_)
        root["song"] = SongToJson(*song_);
    QJsonArray cuts;
    for (const Cut& cut : cuts_) {
        QJsonObject o{{"frame", QString::number(cut.frame)}};
        if (cut.song)
            o["song"] = SongToJson(*cut.song);
        cuts.append(o);
    }
    root["cuts"] = cuts;
    // Written in turn into two files, each over its own last note, so that a kill leaves the
    // last note whole in one of them; the next start takes the whole one written last. A new
    // file renamed over the note each time would cost the capture worker a third of a
    // millisecond at every change (the file system writes a renamed file's blocks at once).
    // Not synced, for the same reason.
    root["seq"] = QString::number(++sidecarSeq_);
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
    int& slot = sidecarFds_[sidecarSeq_ % 2];
    if (slot < 0)
        slot = ::open(QFile::encodeName(SidecarSlot(sidecarPath_, sidecarSeq_ % 2)).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (slot < 0 || !WriteAll(slot, text.constData(), static_cast<size_t>(text.size()), 0) || ::ftruncate(slot, text.size()) != 0)
        qCWarning(lcJournal) << "cannot note what the held sound belongs to in" << sidecarPath_;
}

void HeldSoundJournal::CloseSidecars()
{
    for (int& fd : sidecarFds_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void HeldSoundJournal::Discard()
{
    if (fd_ < 0)
        return;
    ::unlink(QFile::encodeName(path_).constData());
    for (int slot = 0; slot < 2; ++slot)
        ::unlink(QFile::encodeName(SidecarSlot(sidecarPath_, slot)).constData());
    CloseSidecars();
    ::close(fd_);
    fd_ = -1;
}

void HeldSoundJournal::Close()
{
    CloseSidecars();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int HeldSoundJournal::Recover(const QString& folder, const TrackEncoderFactory& makeEncoder, TrackFinisher* finisher)
{
    int recovered = 0;
    const QDir dir(folder);
    // A renewal that a kill cut short left its new file beside the journal, which still holds
    // everything: the new file is only dropped. One that is locked belongs to a running renewal.
    for (const QString& name : dir.entryList({kPrefix + QStringLiteral("*.pcm.new")}, QDir::Files | QDir::Hidden)) {
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.constData());
        ::close(fd);
    }
    const QStringList names = dir.entryList({kPrefix + QStringLiteral("*.pcm")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const QString sidecar = path.chopped(4) + QStringLiteral(".json");
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
            ::close(fd); // not one of ours
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // its recording still runs
            continue;
        }
        Header header;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const bool valid = ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)
                           && (header.magic == kMagic || header.magic == kFirstMagic) && header.sampleRate > 0;
        // The whole note written last.
        QJsonObject root;
        for (int slot = 0; slot < 2; ++slot) {
            QFile sidecarFile(SidecarSlot(sidecar, slot));
            if (QFileInfo(sidecarFile).isSymLink() || !sidecarFile.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject note = QJsonDocument::fromJson(sidecarFile.read(kMaxSidecarBytes)).object();
            if (!note.isEmpty()
                && (root.isEmpty() || note.value("seq").toString().toLongLong() > root.value("seq").toString().toLongLong()))
                root = note;
        }
        if (valid) {
            PcmBlock form;
            form.channels = header.channels;
            form.bitsPerSample = header.bitsPerSample;
            form.sampleRate = header.sampleRate;
            const PcmFormat format = PcmFormat::Of(form);
            int64_t fileFrames = (size - kHeaderBytes) / format.frameBytes;
            if (header.magic == kMagic)
                fileFrames = std::clamp<int64_t>(header.frames, 0, fileFrames); // the zeros ahead are no sound
            const int64_t first = std::clamp<int64_t>(header.releasedFrame - header.baseFrame, 0, fileFrames);
            // Only a track file of this folder is written to, never a link or another file.
            QString openTrack = root.value("track").toString();
            if (QFileInfo(openTrack).dir() != dir || !QFileInfo(openTrack).fileName().startsWith(u"Recorded_")
                || QFileInfo(openTrack).isSymLink() || !QFileInfo(openTrack).isFile())
                openTrack.clear();
            const int32_t bitRate = std::max(1, root.value("bitRateKbps").toInt(128));
            // The format the tracks are written in now: its files' extension, and whether its
            // stream may go on in a file another stream began (a FLAC or Ogg Opus file holds
            // one stream, so the held end of its track goes into a file of its own).
            QString extension = QStringLiteral("mp3");
            bool appends = true;
            try {
                const std::unique_ptr<TrackEncoder> probe = makeEncoder(header.sampleRate, false);
                extension = QString::fromLatin1(probe->fileExtension());
                appends = probe->spansFiles();
            } catch (const std::exception&) {
                // EncodeInto says why it cannot encode.
            }
            if (!openTrack.endsWith(u'.' + extension))
                openTrack.clear();
            // The open track's sound from its first frame, when the journal holds it: the
            // track is written again whole, replacing what the kill left of it.
            const int64_t trackFrame =
                root.contains("trackFrame") ? root.value("trackFrame").toString().toLongLong() : -1;
            const bool rewrite = !openTrack.isEmpty() && trackFrame >= header.baseFrame
                                 && trackFrame <= header.releasedFrame;
            const int64_t readFrom = rewrite ? trackFrame - header.baseFrame : first;
            std::vector<uint8_t> pcm(static_cast<size_t>((fileFrames - readFrom) * format.frameBytes));
            if (::pread(fd, pcm.data(), pcm.size(), kHeaderBytes + readFrom * format.frameBytes)
                != static_cast<ssize_t>(pcm.size()))
                pcm.clear();
            const int64_t readFrames = format.FramesIn(pcm.size());
            const int64_t readFromFrame = header.baseFrame + readFrom;
            // The sound in pieces: up to the first cut it belongs to the open track (or, with
            // none, a track of the song heard then), each later piece to its cut's song.
            struct Piece {
                int64_t from = 0;
                std::optional<Song> song;
            };
            std::vector<Piece> pieces{{0, SongFromJson(root.value("song"))}};
            const int64_t heldFrom = header.baseFrame + first;
            for (const QJsonValue& value : root.value("cuts").toArray()) {
                const int64_t frame = value.toObject().value("frame").toString().toLongLong();
                const int64_t at = frame - readFromFrame;
                if (frame <= heldFrom)
                    pieces.front().song = SongFromJson(value.toObject().value("song"));
                else if (at < readFrames)
                    pieces.push_back({at, SongFromJson(value.toObject().value("song"))});
            }
            for (size_t i = 0; i < pieces.size(); ++i) {
                const int64_t from = pieces[i].from;
                const int64_t to = i + 1 < pieces.size() ? pieces[i + 1].from : readFrames;
                const uint8_t* data = pcm.data() + from * format.frameBytes;
                const bool sound = HasSound(data, to - from, format);
                const bool named = pieces[i].song && pieces[i].song->IsSong();
                QString trackPath;
                QString replaces; // the killed track this file takes the place of
                QDateTime openedAt = QDateTime::currentDateTime();
                double seconds = static_cast<double>(to - from) / header.sampleRate;
                int out = -1;
                const bool intoOpenTrack = i == 0 && !openTrack.isEmpty();
                if (intoOpenTrack && rewrite && !sound) {
                    // The whole track is silence: a track without sound is not kept.
                    ::unlink(QFile::encodeName(openTrack).constData());
                    continue;
                }
                if (intoOpenTrack)
                    openedAt = QDateTime::fromString(root.value("openedAt").toString(), Qt::ISODateWithMs);
                if (intoOpenTrack && !rewrite && appends) {
                    // The track's start is no longer in the journal: its held end follows as a
                    // stream of its own.
                    trackPath = openTrack;
                    seconds += static_cast<double>(QFileInfo(openTrack).size()) * 8.0 / (bitRate * 1000.0);
                    out = ::open(QFile::encodeName(trackPath).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
                } else if (sound) {
                    QString error;
                    std::optional<TrackFile> file = TrackFile::Create(folder, openedAt.isValid() ? openedAt : QDateTime::currentDateTime(),
                                                                      &error, extension);
                    if (!file) {
                        qCWarning(lcJournal).noquote() << error;
                        continue;
                    }
                    trackPath = file->path();
                    file->Close();
                    if (intoOpenTrack && rewrite)
                        replaces = openTrack;
                    // Not O_APPEND: the header patch is written over the new file's start.
                    out = ::open(QFile::encodeName(trackPath).constData(), O_WRONLY | O_CLOEXEC);
                }
                if (out < 0)
                    continue;
                // A stream in a file of its own gets its header, as a song's track or a format
                // whose file is one stream has one; a stream added to a file never does.
                const bool withHeader = !(intoOpenTrack && !rewrite && appends) && (named || !appends);
                bool written = !sound || EncodeInto(out, data, to - from, format, header.sampleRate, makeEncoder, withHeader);
                if (::close(out) != 0)
                    written = false;
                if (!replaces.isEmpty()) {
                    // The whole track, one stream, takes the killed one's place and name.
                    if (written && ::rename(QFile::encodeName(trackPath).constData(), QFile::encodeName(replaces).constData()) == 0) {
                        trackPath = replaces;
                    } else {
                        ::unlink(QFile::encodeName(trackPath).constData());
                        qCWarning(lcJournal) << "cannot write again the track a killed recording left:" << replaces;
                        continue;
                    }
                }
                qCInfo(lcJournal).nospace() << "wrote " << static_cast<double>(to - from) / header.sampleRate
                                            << " s of sound a killed recording held into " << trackPath;
                if (written && named && finisher)
                    finisher->FinishTrack(trackPath, *pieces[i].song, openedAt, seconds);
            }
            ++recovered;
        }
        ::unlink(QFile::encodeName(path).constData());
        for (int slot = 0; slot < 2; ++slot)
            ::unlink(QFile::encodeName(SidecarSlot(sidecar, slot)).constData());
        ::close(fd);
    }
    return recovered;
}

} // namespace tarnwick
