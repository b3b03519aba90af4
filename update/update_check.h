#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tarnwick {

// The program's version as two words: most = major << 16 | minor, least = release << 16 |
// build. Version 2.2.0.1 is {0x20002, 0x1}.
struct FileVersion {
    uint32_t most = 0;
    uint32_t least = 0;
};

// What the version check shows and opens. Every call runs on the GUI thread. The default
// (MessageBoxUpdateUi) uses QMessageBox and the desktop's browser; tests install their own.
class UpdateUi {
public:
    virtual ~UpdateUi() = default;
    // A Yes/No question with the information icon, caption "Tarnwick". True for Yes.
    virtual bool AskYesNo(const QString& text) = 0;
    // An OK message with the information icon, caption "Tarnwick".
    virtual void ShowInfo(const QString& text) = 0;
    // Opens an http or https address in the browser (OpenInBrowser has checked the scheme).
    virtual bool OpenUrl(const QString& address) = 0;
};

class MessageBoxUpdateUi : public UpdateUi {
public:
    bool AskYesNo(const QString& text) override;
    void ShowInfo(const QString& text) override;
    // QDesktopServices::openUrl, falling back to xdg-open with the address as its only
    // argument (no shell).
    bool OpenUrl(const QString& address) override;
};

// Asks the update page for the newest version and offers to open its information page.
// Lives on the GUI thread: Check starts the request and returns; the outcome is handled
// from the event loop, and finished() follows it. Deleting the object drops a pending check.
class CUpdateCheck : public QObject {
    Q_OBJECT
public:
    // ui: where outcomes go (MessageBoxUpdateUi when null). version: the running program's
    // version (GetOwnFileVersion() when not given; no check at all when that fails).
    // network: the program's network manager, which must outlive the check (its own when
    // null).
    explicit CUpdateCheck(std::shared_ptr<UpdateUi> ui = nullptr,
                          std::optional<FileVersion> version = std::nullopt,
                          QObject* parent = nullptr, QNetworkAccessManager* network = nullptr);
    ~CUpdateCheck() override;

    // One check at a time: a call while one is pending is ignored.
    virtual void Check(const QString& url);
    // Runs Check with the text of the string resource (102: the update page address).
    virtual void Check(int resourceId);
    bool IsChecking() const { return checking_; }

    // Asks only when the information page is one OpenInBrowser would open.
    virtual void OnNewVersion(uint32_t currentMost, uint32_t newest, const QString& infoUrl);
    virtual void OnUpToDate();
    virtual void OnCheckFailed();

    // 0: only a newer version is reported; otherwise the other outcomes show messages too.
    int32_t showAllResults = 0;

signals:
    // Emitted once per Check, after its outcome (if any) has been shown.
    void finished();

private:
    enum class Outcome { Nothing, Failed, Reply };

    void TakeBody();
    void OnReplyFinished();
    // Queued, so that no outcome (and no message box) runs inside a network signal.
    void Report(Outcome outcome);

    std::shared_ptr<UpdateUi> ui_;
    std::optional<FileVersion> version_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;
    bool tooLong_ = false;
    bool checking_ = false;
};

inline constexpr int kUpdatePageStringId = 102;
inline constexpr int kUpdateReplyMaxBytes = 1024;
inline constexpr int kUpdateMaxRedirects = 5;
inline constexpr std::chrono::milliseconds kUpdateCheckDelay{6000};

// The version the build was made with (3.0.0.0 unless the build says otherwise).
std::optional<FileVersion> GetOwnFileVersion();
// "a.b.c.d" (missing parts are 0) into the two words; nullopt when it is not such a text.
std::optional<FileVersion> ParseFileVersion(const QString& text);

// The update page: TARNWICK_UPDATE_URL from the environment, else the build's address.
QString UpdatePageAddress();
// url + "?u=1&m=<most hex>&s=<least hex>&d=".
QString BuildUpdateRequest(const QString& url, FileVersion version);

// Reads the reply body in chunks of up to 512 bytes from read (which returns the bytes read,
// 0 or less when there is no more). Fails when the body exceeds 1,024 bytes or holds a
// byte 0xFF before any byte 0. The result holds every byte read (empty: nothing came); it is
// parsed as text, which ends at its first byte 0.
using ReplyChunkReader = std::function<int64_t(char* buffer, int64_t capacity)>;
std::optional<QByteArray> ReadUpdateReply(const ReplyChunkReader& read);

struct UpdateReply {
    uint32_t newest = 0; // major << 16 | minor, each cut to 16 bits
    QString infoUrl;
};
// Field 0 (the major) is read from the first position where a non-zero number begins;
// fields 1 and 2 from the whole text.
UpdateReply ParseUpdateReply(const QByteArray& reply);

// Opens address through ui only when it is an http or https address. False otherwise.
bool OpenInBrowser(const QString& address, UpdateUi& ui);

// The start-up check: when enabled, a check that reports only a newer version runs after
// delay on owner's (the GUI) thread. The check is a child of owner, so it goes, unanswered,
// with owner; it deletes itself once done. Returns it, or nullptr when nothing was started
// (not enabled, or no owner). `network`: as for CUpdateCheck.
CUpdateCheck* StartUpdateCheck(QObject* owner, bool enabled,
                               std::chrono::milliseconds delay = kUpdateCheckDelay,
                               std::shared_ptr<UpdateUi> ui = nullptr, QNetworkAccessManager* network = nullptr);

} // namespace tarnwick
