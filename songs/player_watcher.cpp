#include "songs/player_watcher.h"

#include "engine/monotonic_clock.h"
#include "songs/process_tree.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaType>

#include <algorithm>
#include <optional>
#include <type_traits>

namespace tarnwick {

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// A player that does not answer within this time yields an error reply, which the handlers treat
// as no answer.
constexpr int kCallTimeoutMs = 2000;

// A value inside a variant: QtDBus leaves structured values as QDBusArgument.
QVariant Unwrap(const QVariant& value)
{
    // Takes off a single variant layer; a value without one passes through, so callers may hand in
    // either form.
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

QVariantMap ToMap(const QVariant& value)
{
    const QVariant v = Unwrap(value);
    // A nested map arrives still packed and has to be unpacked by the cast; toMap alone would not
    // read it.
    if (v.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

QString ToText(const QVariant& value)
{
    const QVariant v = Unwrap(value);
    // An object path is a type of its own, so its text is taken out explicitly; a track id may
    // come as a path or as plain text.
    if (v.userType() == qMetaTypeId<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v.toString();
}

QStringList ToTexts(const QVariant& value)
{
    const QVariant v = Unwrap(value);
    if (v.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QStringList>(v.value<QDBusArgument>());
    if (v.userType() == QMetaType::QStringList)
        return v.toStringList();
    const QString one = v.toString(); // some players send one artist as a plain string
    // An empty text becomes an empty list, not a list holding one empty name, so a missing artist
    // counts as unknown in Completes.
    return one.isEmpty() ? QStringList{} : QStringList{one};
}

QStringList CutList(const QStringList& values, int maxBytes)
{
    QStringList kept;
    int left = maxBytes;
    for (const QString& value : values) {
        const QString cut = PlayerWatcher::CutToBytes(value, left);
        if (cut.isEmpty())
            break;
        kept << cut;
        left -= int(cut.toUtf8().size()) + 1; // and a separator
        if (left <= 0)
            break;
    }
    return kept;
}

// Whether the player's metadata names a network stream (radio), not a file.
bool IsNetworkStream(const QVariantMap& metadata)
{
    const QString url = ToText(metadata.value(QStringLiteral("xesam:url")));
    return url.contains(QLatin1String("://")) && !url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
}

// The answer to a Get of Position: how far into its song the player is; nullopt when it did
// not tell.
std::optional<int64_t> PositionIn(const QDBusPendingCallWatcher& call)
{
    const QDBusPendingReply<QDBusVariant> reply = call;
    if (reply.isError())
        return std::nullopt;
    bool ok = false;
    const int64_t position = reply.value().variant().toLongLong(&ok);
    // A negative position is refused because subtracting it from the present would put the song's
    // start in the future.
    return ok && position >= 0 ? std::optional<int64_t>(position) : std::nullopt;
}

} // namespace

PlayerWatcher::PlayerWatcher(QObject* parent) : PlayerWatcher(QDBusConnection::sessionBus(), parent) {}

PlayerWatcher::PlayerWatcher(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus)
{
    qRegisterMetaType<tarnwick::Song>("tarnwick::Song");
    streamPoll_.setInterval(kStreamPollMs);
    connect(&streamPoll_, &QTimer::timeout, this, &PlayerWatcher::PollStreamTitles);
    Start();
}

QString PlayerWatcher::CutToBytes(const QString& text, int maxBytes)
{
    if (maxBytes <= 0)
        return {};
    // A UTF-16 unit is at most three bytes of UTF-8 and at least one: only a long text needs
    // encoding, and never more of it than maxBytes units.
    if (text.size() * 3 <= maxBytes)
        return text;
    QByteArray bytes = text.left(maxBytes).toUtf8();
    if (bytes.size() <= maxBytes)
        return QString::fromUtf8(bytes);
    int end = maxBytes;
    while (end > 0 && (uchar(bytes[end]) & 0xC0) == 0x80)
        --end; // bytes[end] continues a character: cut before the character
    bytes.truncate(end);
    return QString::fromUtf8(bytes);
}

bool PlayerWatcher::IsAddress(const QString& title)
{
    static const QStringList kFileSuffixes{"mp3", "ogg", "oga", "opus", "flac", "m4a", "aac", "wav", "wma", "mka",
                                          "pls", "m3u", "m3u8", "xspf", "asx"};
    const QString text = title.trimmed();
    if (text.contains(QLatin1String("://")) || text.startsWith(u'/'))
        return true;
    const qsizetype dot = text.lastIndexOf(u'.');
    return dot > 0 && !text.contains(u' ') && kFileSuffixes.contains(text.mid(dot + 1).toLower());
}

int64_t PlayerWatcher::SaturatingSub(int64_t a, int64_t b)
{
    int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return result;
}

int64_t PlayerWatcher::SaturatingAdd(int64_t a, int64_t b)
{
    int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return result;
}

PlayerWatcher::~PlayerWatcher() = default;

void PlayerWatcher::Start()
{
    // Without a session bus nothing is subscribed and no player is ever added, so AddPlayer can
    // use the bus interface without checking it.
    if (!bus_.isConnected() || !bus_.interface())
        return;
    // The empty service name accepts the signal from every sender; OnPropertiesChanged sorts out
    // which player it came from.
    bus_.connect(QString(), kObjectPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                 SLOT(OnPropertiesChanged(QDBusMessage)));
    bus_.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                 SLOT(OnOwnerChanged(QString,QString,QString)));
    // Asked only after subscribing: a player that appears in between is still reported by
    // NameOwnerChanged, whereas the other order could miss it.
    const QDBusReply<QStringList> names = bus_.interface()->registeredServiceNames();
    if (!names.isValid())
        return;
    for (const QString& name : names.value())
        if (name.startsWith(QLatin1String(kServicePrefix)))
            AddPlayer(name);
}

void PlayerWatcher::OnOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner)
{
    if (!name.startsWith(QLatin1String(kServicePrefix)))
        return;
    // When a name passes straight from one connection to another, both owners are set. Removing
    // first ends the old player's song before the new player is entered under the same name.
    if (!oldOwner.isEmpty())
        RemovePlayer(name);
    if (!newOwner.isEmpty())
        AddPlayer(name);
}

void PlayerWatcher::AddPlayer(const QString& service)
{
    Player player;
    player.service = service;
    // Signals carry the sender's unique connection name, not the service name, so the owner is
    // kept for ServiceOfOwner. It also lets late answers be matched to the connection that was
    // asked.
    const QDBusReply<QString> owner = bus_.interface()->serviceOwner(service);
    player.owner = owner.isValid() ? owner.value() : QString();
    const QDBusReply<uint> pid = bus_.interface()->servicePid(service);
    // 0 stands for an unknown process, and PlayerStreamMatcher then skips its process test.
    player.identity.processId = pid.isValid() ? int64_t{pid.value()} : 0;
    player.identity.binary = ProcessTree::BinaryFromProc(player.identity.processId);
    // Keeps only the part up to the next dot, so a remainder of "vlc.instance7" gives "vlc" and
    // can still match the application name.
    player.identity.names << service.mid(int(qstrlen(kServicePrefix))).section(u'.', 0, 0);
    // Must come before ReadAll, which takes the owner from this entry and whose answers are
    // dropped for a service that is not listed.
    players_.insert(service, player);
    emit playerAdded(service);
    ReadAll(service);
}

void PlayerWatcher::RemovePlayer(const QString& service)
{
    const auto it = players_.find(service);
    if (it == players_.end())
        return;
    // Copied before the erase makes the iterator invalid. The signals follow the erase, so their
    // receivers find the player already gone.
    const bool hadSong = it->hasSong;
    players_.erase(it);
    noSongAtUs_.remove(service);
    if (hadSong)
        emit songEnded(service);
    emit playerRemoved(service);
}

void PlayerWatcher::ReadAll(const QString& service)
{
    const QString owner = players_.value(service).owner;
    auto call = [&](const QString& interface) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, kObjectPath, kPropertiesInterface,
                                                              QStringLiteral("GetAll"));
        message << interface;
        return new QDBusPendingCallWatcher(bus_.asyncCall(message, kCallTimeoutMs), this);
    };
    QDBusPendingCallWatcher* player = call(kPlayerInterface);
    connect(player, &QDBusPendingCallWatcher::finished, this, [this, service, owner](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *w;
        // The player may have gone, or been replaced, while we asked.
        if (reply.isError() || !players_.contains(service) || players_.value(service).owner != owner)
            return;
        const QVariantMap properties = reply.value();
        OnStatus(service, properties.value(QStringLiteral("PlaybackStatus")).toString());
        // Position is never signalled: it tells how long the song has been playing already.
        const int64_t now = MonotonicNowUs();
        const int64_t position = Unwrap(properties.value(QStringLiteral("Position"))).toLongLong();
        const int64_t startedAt = position > 0 ? SaturatingSub(now, position) : now;
        OnMetadata(service, ToMap(properties.value(QStringLiteral("Metadata"))), startedAt, true);
    });
    QDBusPendingCallWatcher* root = call(kRootInterface);
    connect(root, &QDBusPendingCallWatcher::finished, this, [this, service](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *w;
        const auto it = players_.find(service);
        if (reply.isError() || it == players_.end())
            return;
        const QString identity = reply.value().value(QStringLiteral("Identity")).toString();
        if (!identity.isEmpty() && !it->identity.names.contains(identity))
            it->identity.names << identity;
    });
}

QDBusPendingCallWatcher* PlayerWatcher::AskPosition(const QString& service)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, kObjectPath, kPropertiesInterface,
                                                          QStringLiteral("Get"));
    message << kPlayerInterface << QStringLiteral("Position");
    return new QDBusPendingCallWatcher(bus_.asyncCall(message, kCallTimeoutMs), this);
}

int PlayerWatcher::ReadPositions()
{
    int asked = 0;
    for (const Player& player : std::as_const(players_)) {
        if (!player.hasSong || player.playbackStatus != u"Playing")
            continue;
        QDBusPendingCallWatcher* watcher = AskPosition(player.service);
        const QString service = player.service;
        const QString owner = player.owner;
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, service, owner](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const int64_t now = MonotonicNowUs();
            const std::optional<int64_t> position = PositionIn(*w);
            const auto it = players_.find(service);
            if (!position || it == players_.end() || it->owner != owner || !it->hasSong) {
                emit positionRead(service, false, 0);
                return;
            }
            it->songAtUs = SaturatingSub(now, *position);
            emit positionRead(service, true, it->songAtUs);
        });
        ++asked;
    }
    return asked;
}

QString PlayerWatcher::ServiceOfOwner(const QString& owner) const
{
    for (const Player& player : players_)
        if (player.owner == owner)
            return player.service;
    return {};
}

void PlayerWatcher::OnPropertiesChanged(const QDBusMessage& message)
{
    // Taken before anything else, so the time spent unpacking and in the receivers of the status
    // signal does not delay the song's start.
    const int64_t now = MonotonicNowUs();
    const QList<QVariant> args = message.arguments();
    // The arguments are the interface, the changed values and the names of invalidated properties.
    // Other interfaces of the same object send this signal too and are passed over.
    if (args.size() < 2 || args[0].toString() != kPlayerInterface)
        return;
    const QString service = ServiceOfOwner(message.service());
    if (service.isEmpty())
        return;
    const QVariantMap changed = ToMap(args[1]);
    if (changed.contains(QStringLiteral("PlaybackStatus")))
        OnStatus(service, ToText(changed.value(QStringLiteral("PlaybackStatus"))));
    if (changed.contains(QStringLiteral("Metadata")))
        OnMetadata(service, ToMap(changed.value(QStringLiteral("Metadata"))), now, false);
    else if (args.size() >= 3 && ToTexts(args[2]).contains(QStringLiteral("Metadata")))
        ReadAll(service); // invalidated without the value: ask for it
}

void PlayerWatcher::OnStatus(const QString& service, const QString& status)
{
    const auto it = players_.find(service);
    if (it == players_.end() || status.isEmpty() || it->playbackStatus == status)
        return;
    it->playbackStatus = status;
    emit playbackStatusChanged(service, status);
    if (status == u"Playing" && it->songWhenPlaying) {
        // Stopped with the next song, then playing it: one change, where the sound restarts.
        const Song song = *it->songWhenPlaying;
        it->songWhenPlaying.reset();
        ApplySong(service, song, MonotonicNowUs(), false);
    }
    if (status == u"Playing" && it->pollMetadata && !streamPoll_.isActive())
        streamPoll_.start();
}

void PlayerWatcher::PollStreamTitles()
{
    bool any = false;
    for (Player& player : players_) {
        if (!player.pollMetadata || player.playbackStatus != u"Playing")
            continue;
        any = true;
        if (player.polling)
            continue; // a player that does not answer is not asked again and again
        player.polling = true;
        QDBusMessage message = QDBusMessage::createMethodCall(player.service, kObjectPath, kPropertiesInterface,
                                                              QStringLiteral("Get"));
        message << kPlayerInterface << QStringLiteral("Metadata");
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, kCallTimeoutMs), this);
        const QString service = player.service;
        const QString owner = player.owner;
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, service, owner](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const int64_t now = MonotonicNowUs();
            const QDBusPendingReply<QDBusVariant> reply = *w;
            const auto it = players_.find(service);
            if (it == players_.end() || it->owner != owner)
                return;
            it->polling = false;
            if (!reply.isError())
                OnMetadata(service, ToMap(reply.value().variant()), now, false);
        });
    }
    if (!any)
        streamPoll_.stop();
}

bool PlayerWatcher::Completes(const Song& known, const Song& next)
{
    auto fills = [](const auto& was, const auto& now) {
        using T = std::decay_t<decltype(was)>;
        return was == T{} || was == now;
    };
    return known.trackId == next.trackId && known.title == next.title && fills(known.artists, next.artists)
           && fills(known.album, next.album);
}

void PlayerWatcher::OnMetadata(const QString& service, const QVariantMap& metadata, int64_t atUs, bool initial)
{
    const auto it = players_.find(service);
    if (it == players_.end())
        return;
    const Song song = SongFromMetadata(metadata);
    // VLC never signals a new stream title: it is read while the stream plays.
    const bool live = metadata.contains(QStringLiteral("vlc:nowplaying"))
        || (IsNetworkStream(metadata) && Unwrap(metadata.value(QStringLiteral("mpris:length"))).toLongLong() <= 0);
    if (live != it->pollMetadata) {
        it->pollMetadata = live;
        if (live && it->playbackStatus == u"Playing" && !streamPoll_.isActive())
            streamPoll_.start();
    }
    if (!song.IsSong()) {
        it->songWhenPlaying.reset();
        noSongAtUs_.insert(service, atUs);
        if (it->hasSong) {
            it->hasSong = false;
            emit songEnded(service);
        }
        return;
    }
    if (!initial && it->playbackStatus == u"Stopped" && it->hasSong && !it->song.SameSong(song)
        && !Completes(it->song, song)) {
        // VLC stops between two songs with the next one's metadata and plays it a moment
        // later: the change comes with its sound.
        it->songWhenPlaying = song;
        return;
    }
    if (it->songWhenPlaying && it->songWhenPlaying->SameSong(song)) {
        it->songWhenPlaying = song;
        return;
    }
    ApplySong(service, song, atUs, initial);
}

void PlayerWatcher::ApplySong(const QString& service, const Song& song, int64_t atUs, bool initial)
{
    const auto it = players_.find(service);
    if (it == players_.end())
        return;
    if (it->hasSong && (it->song.SameSong(song) || Completes(it->song, song))) {
        // A cover or a length that came later.
        const bool varies = it->song.lengthVaries || (it->song.lengthUs > 0 && song.lengthUs != it->song.lengthUs);
        it->song = song;
        it->song.lengthVaries = varies;
        emit songUpdated(service, it->song);
        return;
    }
    // The title after the track id, or a flood of changes: the last one names the change.
    if (it->hasSong && !initial && SaturatingSub(atUs, it->announcedAtUs) < kMinChangeIntervalUs) {
        it->song = song;
        emit songUpdated(service, song);
        return;
    }
    // A "no song" a moment before (a player that clears the title while it changes tracks)
    // marks when the change began.
    int64_t startedAt = atUs;
    if (const auto cleared = noSongAtUs_.constFind(service); cleared != noSongAtUs_.constEnd()
        && SaturatingSub(atUs, *cleared) < kDebounceUs && !initial)
        startedAt = *cleared;
    noSongAtUs_.remove(service);
    // A position that puts the new song's start before the last change was announced is
    // another medium's (a browser reports the position of the tab it showed a moment ago).
    const int64_t previousAtUs = it->hasSong ? std::max(it->songAtUs, it->announcedAtUs) : INT64_MIN;
    it->hasSong = true;
    it->song = song;
    it->songAtUs = startedAt;
    it->announcedAtUs = startedAt;
    emit songStarted(service, song, startedAt, !initial);
    if (!initial)
        PlaceChange(service, startedAt, previousAtUs);
}

void PlayerWatcher::PlaceChange(const QString& service, int64_t atUs, int64_t previousAtUs)
{
    QDBusPendingCallWatcher* watcher = AskPosition(service);
    const QString owner = players_.value(service).owner;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, service, owner, atUs, previousAtUs](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const int64_t now = MonotonicNowUs();
        const std::optional<int64_t> position = PositionIn(*w);
        int64_t placedAt = atUs;
        // Only a start before the announcement and after the previous song's counts: a
        // player that announces early still reports the old song's position, or none.
        if (position && *position <= kLatestAnnouncementUs && now - *position < atUs
            && (previousAtUs == INT64_MIN || now - *position > SaturatingAdd(previousAtUs, kDebounceUs)))
            placedAt = now - *position;
        const auto it = players_.find(service);
        if (it != players_.end() && it->owner == owner && it->hasSong && it->announcedAtUs == atUs)
            it->songAtUs = placedAt;
        emit changePlaced(service, atUs, placedAt);
    });
}

Song PlayerWatcher::SongFromMetadata(const QVariantMap& metadata)
{
    Song song;
    song.trackId = CutToBytes(ToText(metadata.value(QStringLiteral("mpris:trackid"))), kMaxTrackIdBytes);
    QString title = CutToBytes(ToText(metadata.value(QStringLiteral("xesam:title"))), kMaxTextBytes).trimmed();
    const QString nowPlaying = CutToBytes(ToText(metadata.value(QStringLiteral("vlc:nowplaying"))), kMaxTextBytes).trimmed();
    song.artists = CutList(ToTexts(metadata.value(QStringLiteral("xesam:artist"))), kMaxTextBytes);
    song.album = CutToBytes(ToText(metadata.value(QStringLiteral("xesam:album"))), kMaxTextBytes);
    song.albumArtists = CutList(ToTexts(metadata.value(QStringLiteral("xesam:albumArtist"))), kMaxTextBytes);
    song.trackNumber = Unwrap(metadata.value(QStringLiteral("xesam:trackNumber"))).toInt();
    song.date = CutToBytes(ToText(metadata.value(QStringLiteral("xesam:contentCreated"))), kMaxDateBytes);
    song.lengthUs = std::max<qlonglong>(0, Unwrap(metadata.value(QStringLiteral("mpris:length"))).toLongLong());
    song.artUrl = CutToBytes(ToText(metadata.value(QStringLiteral("mpris:artUrl"))), kMaxArtUrlBytes);

    // Radio. VLC names the station in the title and the stream title in vlc:nowplaying;
    // before the first stream title it has the station alone, and a live stream (length -1)
    // with a title and nothing else is that.
    const bool live = IsNetworkStream(metadata)
        && Unwrap(metadata.value(QStringLiteral("mpris:length"))).toLongLong() <= 0;
    if (!nowPlaying.isEmpty()) {
        if (!IsAddress(title))
            song.station = title;
        title = nowPlaying;
    } else if (live && song.artists.isEmpty() && song.album.isEmpty() && !title.contains(QLatin1String(" - "))) {
        if (!IsAddress(title))
            song.station = title;
        title.clear();
    }
    // A stream's address or a file's name before any stream title arrived is no song.
    if (IsAddress(title))
        title.clear();
    // A stream title is one "Artist - Title" string.
    if (song.artists.isEmpty()) {
        const qsizetype dash = title.indexOf(QLatin1String(" - "));
        if (dash > 0) {
            const QString artist = title.left(dash).trimmed();
            const QString rest = title.mid(dash + 3).trimmed();
            if (!artist.isEmpty() && !rest.isEmpty()) {
                song.artists = {artist};
                title = rest;
            }
        }
    }
    song.title = title;
    return song;
}

} // namespace tarnwick
