#include "update/update_check.h"


#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#ifndef TARNWICK_UPDATE_URL_DEFAULT
#define TARNWICK_UPDATE_URL_DEFAULT "http://update.tarnwick.invalid/php/update/qorvupdate.php"
#endif
#ifndef TARNWICK_VERSION_STRING
#define TARNWICK_VERSION_STRING "3.0.0.0"
#endif

namespace tarnwick {

namespace {

constexpr int kReadChunkBytes = 512;
constexpr int kConnectTimeoutMs = 10000;
constexpr int kTransferTimeoutSeconds = 15;
constexpr int kMaxHeaderBytes = 16384;
constexpr const char* kCaption = "Tarnwick";

// Where the check thread hands its outcomes to the GUI thread. The relay object lives on the
// GUI thread and is removed, under the lock, as the application object goes away; the lock
// and this record themselves are never destroyed, so a check thread still running while the
// process ends never touches a dead object.
struct GuiRelayState {
    std::mutex mutex;
    QObject* relay = nullptr;
    std::thread::id guiThread;
};

GuiRelayState& RelayState()
{
    static auto* state = new GuiRelayState; // deliberately leaked, see above
    return *state;
}

void RemoveGuiRelay()
{
    GuiRelayState& state = RelayState();
    std::lock_guard lock(state.mutex);
    delete state.relay;
    state.relay = nullptr;
}

// GUI thread only.
void InstallGuiRelay()
{
    GuiRelayState& state = RelayState();
    std::lock_guard lock(state.mutex);
    if (state.relay)
        return;
    state.relay = new QObject;
    state.guiThread = std::this_thread::get_id();
    qAddPostRoutine(RemoveGuiRelay);
}

// atol: optional white space, optional sign, digits; saturates instead of overflowing.
int64_t LeadingNumber(const QString& text, qsizetype from = 0)
{
    qsizetype i = from;
    const qsizetype n = text.size();
    auto isSpace = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    while (i < n && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int64_t value = 0;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
        const int digit = text[i].unicode() - u'0';
        if (value > (INT64_MAX - digit) / 10) {
            value = INT64_MAX;
            while (i < n && text[i] >= u'0' && text[i] <= u'9')
                ++i;
            break;
        }
        value = value * 10 + digit;
        ++i;
    }
    return negative ? -value : value;
}

QString Field(const QStringList& fields, int index)
{
    return index < fields.size() ? fields[index] : QString();
}

// A plain HTTP/1.0 GET on a socket of its own. Sockets rather than Qt's network classes keep
// the check thread free of objects that the application tears down at exit.
class HttpGet {
public:
    ~HttpGet()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Connects, sends the request and reads the header. False when the address is not an
    // http address, the server cannot be reached or it answers with anything but 2xx.
    bool Open(const QString& address)
    {
        const QString prefix = "http://";
        if (!address.startsWith(prefix, Qt::CaseInsensitive))
            return false;
        const QString rest = address.mid(prefix.size());
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#')
            ++end;
        const QString authority = rest.left(end);
        QString target = rest.mid(end);
        const qsizetype hash = target.indexOf(u'#');
        if (hash >= 0)
            target.truncate(hash);
        if (!target.startsWith(u'/'))
            target.prepend(u'/');

        QString host = authority.mid(authority.lastIndexOf(u'@') + 1);
        QString port = "80";
        if (host.startsWith(u'[')) {
            const qsizetype close = host.indexOf(u']');
            if (close < 0)
                return false;
            if (host.mid(close + 1).startsWith(u':'))
                port = host.mid(close + 2);
            host = host.mid(1, close - 1);
        } else if (const qsizetype colon = host.lastIndexOf(u':'); colon >= 0) {
            port = host.mid(colon + 1);
            host.truncate(colon);
        }
        if (host.isEmpty() || port.isEmpty())
            return false;
        if (!Connect(host.toUtf8(), port.toUtf8()))
            return false;

        const QByteArray request = "GET " + target.toUtf8() + " HTTP/1.0\r\n"
            "Host: " + authority.mid(authority.lastIndexOf(u'@') + 1).toUtf8() + "\r\n"
            "User-Agent: Update search\r\n"
            "Cache-Control: no-cache\r\n"
            "Pragma: no-cache\r\n"
            "Connection: close\r\n\r\n";
        if (!SendAll(request))
            return false;
        return ReadHeader();
    }

    // Up to capacity bytes of the body; 0 at its end, -1 on an error.
    int64_t Read(char* buffer, int64_t capacity)
    {
        if (capacity <= 0)
            return 0;
        if (bodyLeft_ == 0)
            return 0;
        if (bodyLeft_ > 0 && capacity > bodyLeft_)
            capacity = bodyLeft_;
        int64_t got = 0;
        if (!pending_.isEmpty()) {
            got = std::min<int64_t>(capacity, pending_.size());
            std::memcpy(buffer, pending_.constData(), static_cast<size_t>(got));
            pending_.remove(0, got);
        } else {
            ssize_t n;
            do
                n = ::recv(fd_, buffer, static_cast<size_t>(capacity), 0);
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return -1;
            got = n;
        }
        if (bodyLeft_ > 0)
            bodyLeft_ -= got;
        return got;
    }

private:
    bool Connect(const QByteArray& host, const QByteArray& port)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0)
            return false;
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
        for (addrinfo* a = found; a; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (fd < 0)
                continue;
            if (ConnectWithin(fd, a->ai_addr, a->ai_addrlen)) {
                timeval timeout{kTransferTimeoutSeconds, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
                // Back to blocking; the time-outs above bound every wait.
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                fd_ = fd;
                return true;
            }
            ::close(fd);
        }
        return false;
    }

    static bool ConnectWithin(int fd, const sockaddr* address, socklen_t length)
    {
        if (::connect(fd, address, length) == 0)
            return true;
        if (errno != EINPROGRESS)
            return false;
        pollfd waiting{fd, POLLOUT, 0};
        int ready;
        do
            ready = ::poll(&waiting, 1, kConnectTimeoutMs);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return false;
        int error = 0;
        socklen_t size = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }

    bool SendAll(const QByteArray& data)
    {
        qsizetype sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd_, data.constData() + sent, static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    bool ReadHeader()
    {
        QByteArray received;
        qsizetype headerEnd = -1;
        char chunk[1024];
        while ((headerEnd = received.indexOf("\r\n\r\n")) < 0) {
            if (received.size() > kMaxHeaderBytes)
                return false;
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            received.append(chunk, n);
        }
        const QList<QByteArray> lines = received.left(headerEnd).split('\n');
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        if (status.size() < 2 || !status[0].startsWith("HTTP/"))
            return false;
        const int code = status[1].toInt();
        if (code < 200 || code > 299)
            return false;
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
                bool ok = false;
                const qint64 length = line.mid(colon + 1).trimmed().toLongLong(&ok);
                if (ok && length >= 0)
                    bodyLeft_ = length;
            }
        }
        pending_ = received.mid(headerEnd + 4);
        if (bodyLeft_ >= 0 && pending_.size() > bodyLeft_)
            pending_.truncate(bodyLeft_);
        return true;
    }

    int fd_ = -1;
    QByteArray pending_;
    int64_t bodyLeft_ = -1; // -1: until the server closes
};

} // namespace

bool MessageBoxUpdateUi::AskYesNo(const QString& text)
{
    QMessageBox box(QMessageBox::Information, kCaption, text, QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void MessageBoxUpdateUi::ShowInfo(const QString& text)
{
    QMessageBox box(QMessageBox::Information, kCaption, text, QMessageBox::Ok);
    box.exec();
}

bool MessageBoxUpdateUi::OpenUrl(const QString& address)
{
    if (QDesktopServices::openUrl(QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode)))
        return true;
    // The address is one argument of its own; no shell ever sees it.
    return QProcess::startDetached("xdg-open", QStringList{address});
}

CUpdateCheck::CUpdateCheck(std::shared_ptr<UpdateUi> ui, std::optional<FileVersion> version)
    : ui_(ui ? std::move(ui) : std::make_shared<MessageBoxUpdateUi>()),
      version_(version ? version : GetOwnFileVersion())
{
}

CUpdateCheck::~CUpdateCheck() = default;

void CUpdateCheck::Check(const QString& url)
{
    if (!version_)
        return;
    const QString request = BuildUpdateRequest(url, *version_);
    HttpGet connection;
    if (!connection.Open(request)) {
        OnCheckFailed();
        return;
    }
    const std::optional<QByteArray> reply = ReadUpdateReply(
        [&connection](char* buffer, int64_t capacity) { return connection.Read(buffer, capacity); });
    if (!reply)
        return; // too long, or not text: nothing to say
    if (reply->isEmpty()) {
        OnCheckFailed();
        return;
    }
    const UpdateReply parsed = ParseUpdateReply(*reply);
    if (parsed.newest > version_->most)
        OnNewVersion(version_->most, parsed.newest, parsed.infoUrl);
    else
        OnUpToDate();
}

void CUpdateCheck::Check(int resourceId)
{
    Check(resourceId == kUpdatePageStringId ? UpdatePageAddress() : QString());
}

void CUpdateCheck::OnNewVersion(uint32_t currentMost, uint32_t newest, const QString& infoUrl)
{
    const QString text = QString("You currently use version %1.%2 of this program. The newest version "
                                 "%3.%4 is available online. Do you want to see more information?")
                             .arg(currentMost >> 16).arg(currentMost & 0xFFFF)
                             .arg(newest >> 16).arg(newest & 0xFFFF);
    RunOnGuiThread([ui = ui_, text, infoUrl] {
        if (ui->AskYesNo(text))
            OpenInBrowser(infoUrl, *ui);
    });
}

void CUpdateCheck::OnUpToDate()
{
    if (showAllResults == 0)
        return;
    RunOnGuiThread([ui = ui_] { ui->ShowInfo("You already have the latest version of Tarnwick installed."); });
}

void CUpdateCheck::OnCheckFailed()
{
    if (showAllResults == 0)
        return;
    RunOnGuiThread([ui = ui_] { ui->ShowInfo("Unable to check for updates."); });
}

void CUpdateCheck::RunOnGuiThread(std::function<void()> fn)
{
    GuiRelayState& state = RelayState();
    {
        std::unique_lock lock(state.mutex);
        if (state.relay) {
            if (std::this_thread::get_id() != state.guiThread) {
                QMetaObject::invokeMethod(state.relay, std::move(fn), Qt::QueuedConnection);
                return;
            }
            lock.unlock();
            fn();
            return;
        }
    }
    // No relay: only a check run on the GUI thread itself can show anything.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        fn();
}

std::optional<FileVersion> ParseFileVersion(const QString& text)
{
    const QStringList parts = text.trimmed().split(u'.');
    if (parts.isEmpty() || parts.size() > 4)
        return std::nullopt;
    uint32_t numbers[4] = {0, 0, 0, 0};
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const uint value = parts[i].toUInt(&ok);
        if (!ok || value > 0xFFFF)
            return std::nullopt;
        numbers[i] = value;
    }
    return FileVersion{numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]};
}

std::optional<FileVersion> GetOwnFileVersion()
{
    return ParseFileVersion(QString::fromLatin1(TARNWICK_VERSION_STRING));
}

QString UpdatePageAddress()
{
    const QString fromEnvironment = qEnvironmentVariable("TARNWICK_UPDATE_URL");
    return fromEnvironment.isEmpty() ? QString::fromUtf8(TARNWICK_UPDATE_URL_DEFAULT) : fromEnvironment;
}

QString BuildUpdateRequest(const QString& url, FileVersion version)
{
    return url + QString("?u=%1&m=%2&s=%3&d=").arg(1).arg(version.most, 0, 16).arg(version.least, 0, 16);
}

std::optional<QByteArray> ReadUpdateReply(const ReplyChunkReader& read)
{
    char buffer[kUpdateReplyMaxBytes + 1] = {};
    int64_t count = 0;
    // The buffer is searched as text: a byte 0 ends it, so nothing after one is seen.
    auto holdsFF = [&buffer] { return std::strchr(buffer, '\xFF') != nullptr; };
    char chunk[kReadChunkBytes];
    for (;;) {
        int64_t n = read(chunk, kReadChunkBytes);
        if (n <= 0)
            break;
        n = std::min<int64_t>(n, kReadChunkBytes);
        if (count + n > kUpdateReplyMaxBytes)
            return std::nullopt;
        std::memcpy(buffer + count, chunk, static_cast<size_t>(n));
        count += n;
        if (holdsFF())
            break;
    }
    if (holdsFF())
        return std::nullopt;
    return QByteArray(buffer, static_cast<qsizetype>(count));
}

UpdateReply ParseUpdateReply(const QByteArray& reply)
{
    const qsizetype nul = reply.indexOf('\0');
    const QString text = QString::fromLocal8Bit(nul >= 0 ? reply.left(nul) : reply);
    qsizetype p = 0;
    while (p < text.size() && LeadingNumber(text, p) == 0)
        ++p;
    const QStringList fromP = text.mid(p).split(u'|');
    const QStringList whole = text.split(u'|');
    const auto major = static_cast<uint32_t>(LeadingNumber(Field(fromP, 0))) & 0xFFFF;
    const auto minor = static_cast<uint32_t>(LeadingNumber(Field(whole, 1))) & 0xFFFF;
    return UpdateReply{major << 16 | minor, Field(whole, 2).trimmed()};
}

bool OpenInBrowser(const QString& address, UpdateUi& ui)
{
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // The address comes from the network: only a web page may be opened, never a local file,
    // a script or another program's scheme.
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty())
        return false;
    return ui.OpenUrl(url.toString(QUrl::FullyEncoded));
}

bool StartUpdateCheckThread()
{
    return StartUpdateCheckThread(kUpdateCheckDelay, nullptr);
}

bool StartUpdateCheckThread(std::chrono::milliseconds delay, std::shared_ptr<UpdateUi> ui)
{
    InstallGuiRelay();
    try {
        std::thread([delay, ui = std::move(ui)] {
            // Check thread. Nothing here may escape: the thread has no one to report to.
            try {
                std::this_thread::sleep_for(delay);
                CUpdateCheck check(ui);
                check.showAllResults = 0;
                check.Check(kUpdatePageStringId);
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

} // namespace tarnwick
