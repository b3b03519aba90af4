#include "update/update_check.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#ifndef TARNWICK_UPDATE_URL_DEFAULT
#define TARNWICK_UPDATE_URL_DEFAULT "http://update.tarnwick.invalid/php/update/qorvupdate.php"
#endif
#ifndef TARNWICK_VERSION_STRING
#define TARNWICK_VERSION_STRING "3.0.0.0"
#endif

namespace tarnwick {

namespace {

constexpr int kReadChunkBytes = 512;
// No byte for this long, connecting included, ends the check as failed.
constexpr int kTransferTimeoutMs = 15000;
constexpr const char* kCaption = "Tarnwick";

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

bool IsWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

// The address OpenInBrowser may open, fully encoded. It comes from the network: only a web
// page may be opened, never a local file, a script or another program's scheme.
std::optional<QString> WebPageAddress(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    if (!IsWebAddress(url))
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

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

CUpdateCheck::CUpdateCheck(std::shared_ptr<UpdateUi> ui, std::optional<FileVersion> version, QObject* parent,
                           QNetworkAccessManager* network)
    : QObject(parent),
      ui_(ui ? std::move(ui) : std::make_shared<MessageBoxUpdateUi>()),
      version_(version ? version : GetOwnFileVersion()),
      network_(network ? network : new QNetworkAccessManager(this))
{
}

CUpdateCheck::~CUpdateCheck()
{
    // A reply still on its way is dropped: nothing may reach an object that is going.
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

void CUpdateCheck::Check(const QString& url)
{
    if (checking_)
        return;
    checking_ = true;
    if (!version_) {
        Report(Outcome::Nothing);
        return;
    }
    const QUrl address(BuildUpdateRequest(url, *version_), QUrl::TolerantMode);
    // Only the web: QNetworkAccessManager would read file: and qrc: addresses as well.
    if (!IsWebAddress(address)) {
        Report(Outcome::Failed);
        return;
    }

    QNetworkRequest request(address);
    request.setRawHeader("User-Agent", "Update search");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Never from https down to http, and a loop ends after a few hops.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kUpdateMaxRedirects);
    request.setTransferTimeout(kTransferTimeoutMs);

    body_.clear();
    tooLong_ = false;
    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &CUpdateCheck::TakeBody);
    connect(reply_, &QNetworkReply::finished, this, &CUpdateCheck::OnReplyFinished);
}

void CUpdateCheck::Check(int resourceId)
{
    Check(resourceId == kUpdatePageStringId ? UpdatePageAddress() : QString());
}

void CUpdateCheck::TakeBody()
{
    // One byte over the limit is enough to know the reply fails; the rest is not kept.
    QNetworkReply* reply = reply_;
    while (reply && !tooLong_ && reply->bytesAvailable() > 0) {
        body_ += reply->read(kUpdateReplyMaxBytes + 1 - body_.size());
        if (body_.size() > kUpdateReplyMaxBytes) {
            tooLong_ = true;
            if (!reply->isFinished())
                reply->abort(); // finishes the reply at once
        }
    }
}

void CUpdateCheck::OnReplyFinished()
{
    if (!reply_)
        return;
    TakeBody();
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLong_)
        Report(Outcome::Nothing); // as ReadUpdateReply would fail it
    else if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
        Report(Outcome::Failed); // TLS errors and refused redirects included
    else
        Report(Outcome::Reply);
}

void CUpdateCheck::Report(Outcome outcome)
{
    QMetaObject::invokeMethod(this, [this, outcome] {
        // The outcome may open a message box, whose event loop may see this object go.
        QPointer<CUpdateCheck> self(this);
        // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker): `this` is the context, never null here
        const QByteArray body = std::exchange(body_, {});
        if (outcome == Outcome::Failed) {
            OnCheckFailed();
        } else if (outcome == Outcome::Reply && version_) {
            qsizetype offset = 0;
            const std::optional<QByteArray> reply = ReadUpdateReply([&body, &offset](char* buffer, int64_t capacity) {
                const qsizetype n = std::min<qsizetype>(capacity, body.size() - offset);
                std::memcpy(buffer, body.constData() + offset, static_cast<size_t>(n));
                offset += n;
                return static_cast<int64_t>(n);
            });
            if (!reply) {
                // too long, or not text: nothing to say
            } else if (reply->isEmpty()) {
                OnCheckFailed();
            } else {
                const uint32_t current = version_->most;
                const UpdateReply parsed = ParseUpdateReply(*reply);
                if (parsed.newest > current)
                    OnNewVersion(current, parsed.newest, parsed.infoUrl);
                else
                    OnUpToDate();
            }
        }
        if (self) {
            self->checking_ = false;
            emit self->finished();
        }
    }, Qt::QueuedConnection);
}

void CUpdateCheck::OnNewVersion(uint32_t currentMost, uint32_t newest, const QString& infoUrl)
{
    // Yes could not open anything: the question is not worth asking.
    if (!WebPageAddress(infoUrl))
        return;
    const QString text = QString("You currently use version %1.%2 of this program. The newest version "
                                 "%3.%4 is available online. Do you want to see more information?")
                             .arg(currentMost >> 16).arg(currentMost & 0xFFFF)
                             .arg(newest >> 16).arg(newest & 0xFFFF);
    // A copy: this object may be gone once the question has been answered.
    const std::shared_ptr<UpdateUi> ui = ui_;
    if (ui->AskYesNo(text))
        OpenInBrowser(infoUrl, *ui);
}

void CUpdateCheck::OnUpToDate()
{
    if (showAllResults == 0)
        return;
    const std::shared_ptr<UpdateUi> ui = ui_; // outlives this object, should the box see it go
    ui->ShowInfo("You already have the latest version of Tarnwick installed.");
}

void CUpdateCheck::OnCheckFailed()
{
    if (showAllResults == 0)
        return;
    const std::shared_ptr<UpdateUi> ui = ui_;
    ui->ShowInfo("Unable to check for updates.");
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
    const std::optional<QString> page = WebPageAddress(address);
    return page && ui.OpenUrl(*page);
}

CUpdateCheck* StartUpdateCheck(QObject* owner, bool enabled, std::chrono::milliseconds delay,
                               std::shared_ptr<UpdateUi> ui, QNetworkAccessManager* network)
{
    if (!enabled || !owner)
        return nullptr;
    auto* check = new CUpdateCheck(std::move(ui), std::nullopt, owner, network);
    check->showAllResults = 0;
    QObject::connect(check, &CUpdateCheck::finished, check, &QObject::deleteLater);
    QTimer::singleShot(delay, check, [check] { check->Check(kUpdatePageStringId); });
    return check;
}

} // namespace tarnwick
