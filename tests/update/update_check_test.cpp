/*
 * Checks the update check from the request it sends to the question, message or browser page that
 * results. Most tests run a CUpdateCheck against a LocalHttpServer, pump GUI events until it has
 * finished, and compare what a RecordingUi noted with the expected texts; the others call the
 * parsing, reading and browser functions directly. The TARNWICK_UPDATE_URL variable and Qt's
 * default TLS configuration are shared by the whole process, so tests that change them put them
 * back. The last test starts a separate program, because it is about how a process ends.
 */
#include "update/update_check.h"

#include "local_http_server.h"
#include "tests/support/qt_printers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace tarnwick {
namespace {

using test::LocalHttpServer;
using test::TlsIdentity;

// Keeps one QCoreApplication alive around all tests, since the event processing and the network
// code need it. It is created and destroyed by the test framework's calls, not during static
// initialisation or destruction.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QCoreApplication keeps using argc and argv for as long as it lives, so they cannot be
        // locals of this call.
        static int argc = 1;
        static char name[] = "update_unit_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QCoreApplication> app_;
};
// Registered during static initialisation, because an environment has to be known before the tests
// run. The framework owns the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Records what the check would show and open, and on which thread.
class RecordingUi : public UpdateUi {
public:
    explicit RecordingUi(bool answerYes = true) : answerYes_(answerYes) {}

    bool AskYesNo(const QString& text) override
    {
        std::lock_guard lock(mutex_);
        asked.append(text);
        // Once a call has come from another thread the flag stays false, whatever thread later
        // calls use.
        onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        return answerYes_;
    }
    void ShowInfo(const QString& text) override
    {
        std::lock_guard lock(mutex_);
        shown.append(text);
        onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    bool OpenUrl(const QString& address) override
    {
        std::lock_guard lock(mutex_);
        opened.append(address);
        return true;
    }
    // Counts questions and messages but not opened pages, as a page follows a question that is
    // already counted. It takes the lock, so a test can poll it while a check runs.
    int Outcomes() const
    {
        std::lock_guard lock(mutex_);
        return asked.size() + shown.size();
    }

    // Tests read these without the lock, after the check that fills them has ended.
    QStringList asked;
    QStringList shown;
    QStringList opened;
    bool onGuiThread = true;

private:
    bool answerYes_;
    mutable std::mutex mutex_;
};

constexpr FileVersion kVersion2201{0x20002, 0x1};
const QString kPath = "/php/update/qorvupdate.php";

// NewVersionText(2, 2, 2, 3) says that 2.2 is in use and 2.3 is available. The wording is written
// out here, so a changed text in the program makes the tests fail.
QString NewVersionText(int curMajor, int curMinor, int newMajor, int newMinor)
{
    return QString("You currently use version %1.%2 of this program. The newest version %3.%4 is "
                   "available online. Do you want to see more information?")
        .arg(curMajor).arg(curMinor).arg(newMajor).arg(newMinor);
}

const QString kUpToDateText = "You already have the latest version of Tarnwick installed.";
const QString kFailedText = "Unable to check for updates.";

// Pumps the GUI thread's events until done() holds; fails after a generous deadline so that a
// broken check does not hang the run.
template <typename Done>
bool ProcessEventsUntil(Done done)
{
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asked once more after the loop, so a condition met by the last batch of events counts even
    // if the deadline has passed by then.
    return done();
}

// Runs one check of url on this (the GUI) thread, to its end.
void CheckToTheEnd(CUpdateCheck& check, const QString& url)
{
    bool done = false;
    // Connected before Check is called, so that an end signalled during that very call is not
    // missed.
    const QMetaObject::Connection connection =
        QObject::connect(&check, &CUpdateCheck::finished, [&done] { done = true; });
    check.Check(url);
    EXPECT_TRUE(ProcessEventsUntil([&done] { return done; })) << url.toStdString();
    // The handler refers to the local flag, and a caller may use the same check again, so it must
    // not stay connected after this returns.
    QObject::disconnect(connection);
    EXPECT_FALSE(check.IsChecking());
}

// Each test gets a server of its own, so the recorded requests start out empty and no reply or
// redirect is carried over from another test.
class UpdateCheckTest : public ::testing::Test {
protected:
    // Runs one check of the local server on this (the GUI) thread.
    std::shared_ptr<RecordingUi> RunCheck(int status, const QByteArray& body, int showAll = 1,
                                          bool answerYes = true, bool sendLength = false)
    {
        server.SetReply(status, body, sendLength);
        // Shared with the check, so the caller can still read the record after the check is
        // destroyed at the end of this function.
        auto ui = std::make_shared<RecordingUi>(answerYes);
        CUpdateCheck check(ui, kVersion2201);
        check.showAllResults = showAll;
        CheckToTheEnd(check, QString::fromLatin1(server.baseUrl()) + kPath);
        return ui;
    }

    LocalHttpServer server;
};

TEST_F(UpdateCheckTest, AsksForTheNewestVersionWithTheOwnVersionInTheQuery)
{
    auto ui = RunCheck(200, "2|2|http://example.test/");
    const QList<QByteArray> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1);
    // The version words are sent in hexadecimal without a prefix: 0x20002 becomes m=20002 and 0x1
    // becomes s=1.
    EXPECT_EQ(requests[0], "GET /php/update/qorvupdate.php?u=1&m=20002&s=1&d= HTTP/1.1");
    const QList<QByteArray> heads = server.RequestHeads();
    // The line breaks on both sides make the whole header line match, not just a part of it. The
    // stored head ends before the blank line, so a header in last place would lack its closing
    // break and not match.
    EXPECT_TRUE(heads[0].contains("\r\nUser-Agent: Update search\r\n")) << heads[0].toStdString();
    EXPECT_TRUE(heads[0].contains("\r\nCache-Control: no-cache\r\n")) << heads[0].toStdString();
    EXPECT_TRUE(heads[0].contains("\r\nPragma: no-cache\r\n")) << heads[0].toStdString();
}

// One server reply and its full outcome. With all three expectations empty the check has to stay
// silent even though every result is to be shown.
struct ReplyCase {
    const char* name;
    QByteArray body;
    QString expectedQuestion; // empty: no question
    QString expectedInfo;     // empty: no message (with every outcome shown)
    QString expectedOpened;   // empty: nothing opened
};

// The framework finds this by argument lookup and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class ReplyTest : public UpdateCheckTest, public ::testing::WithParamInterface<ReplyCase> {};

// RunCheck's defaults show every outcome and answer yes, so a question is expected to lead to an
// opened page.
TEST_P(ReplyTest, GivesTheRightOutcome)
{
    const ReplyCase& c = GetParam();
    auto ui = RunCheck(200, c.body);
    EXPECT_EQ(ui->asked, c.expectedQuestion.isEmpty() ? QStringList() : QStringList{c.expectedQuestion});
    EXPECT_EQ(ui->shown, c.expectedInfo.isEmpty() ? QStringList() : QStringList{c.expectedInfo});
    EXPECT_EQ(ui->opened, c.expectedOpened.isEmpty() ? QStringList() : QStringList{c.expectedOpened});
}

QByteArray Padded(QByteArray text, int size)
{
    text.append(QByteArray(size - text.size(), ' '));
    return text;
}

// Numbers are cut to 16 bits: 65538 counts as 2, so 2.3 is newer than 2.2, while 65537 counts as
// 1, so 1.9 is older. A leading 0 is skipped for the major number only, so "0|5" is taken as 5.5.
// An oversized reply and one with a byte FF are dropped in silence, whereas an empty one is
// reported as a failure. The case with the NUL needs its explicit length, or the array would end
// there: 24 characters, the NUL, the FF and the literal's own closing NUL make 27.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"NewerMinor", "2|3|http://example.test/news", NewVersionText(2, 2, 2, 3), {}, "http://example.test/news"},
        ReplyCase{"Same", "2|2|http://example.test/news", {}, kUpToDateText, {}},
        ReplyCase{"NewerMajor", "3|0|http://example.test/", NewVersionText(2, 2, 3, 0), {}, "http://example.test/"},
        ReplyCase{"NewerWithoutPageAsksNothing", "3|0", {}, {}, {}},
        ReplyCase{"LeadingZeroSkippedForMajorOnly", "0|5|http://example.test/", NewVersionText(2, 2, 5, 5), {}, "http://example.test/"},
        ReplyCase{"CutTo16Bits", "65538|3|http://example.test/", NewVersionText(2, 2, 2, 3), {}, "http://example.test/"},
        ReplyCase{"MajorCutToOlder", "65537|9|http://example.test/", {}, kUpToDateText, {}},
        ReplyCase{"LeadingWhiteSpace", " \r\n 2|4|http://example.test/", NewVersionText(2, 2, 2, 4), {}, "http://example.test/"},
        ReplyCase{"AddressWithLineBreak", "2|3|https://example.test/a?b=c\r\n", NewVersionText(2, 2, 2, 3), {}, "https://example.test/a?b=c"},
        ReplyCase{"NoNumberAnywhere", "no update service here", {}, kUpToDateText, {}},
        ReplyCase{"OlderOnServer", "1|9|http://example.test/", {}, kUpToDateText, {}},
        ReplyCase{"ExtraFieldsIgnored", "2|3|http://example.test/x|junk|more", NewVersionText(2, 2, 2, 3), {}, "http://example.test/x"},
        ReplyCase{"Exactly1024Bytes", Padded("2|3|http://example.test/|", 1024), NewVersionText(2, 2, 2, 3), {}, "http://example.test/"},
        ReplyCase{"Over1024BytesIgnored", Padded("2|3|http://example.test/|", 1025), {}, {}, {}},
        ReplyCase{"ByteFFIgnored", QByteArray("2|3|http://example.test/\xFF"), {}, {}, {}},
        ReplyCase{"ByteFFAfterNulNotSeen", QByteArray("2|3|http://example.test/\0\xFF", 27), NewVersionText(2, 2, 2, 3), {}, "http://example.test/"},
        ReplyCase{"JavascriptAddressNotAsked", "2|3|javascript:alert(1)", {}, {}, {}},
        ReplyCase{"FileAddressNotAsked", "2|3|file:///etc/passwd", {}, {}, {}},
        ReplyCase{"EmptyBodyFails", "", {}, kFailedText, {}}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// The table's replies end when the connection closes; here the client learns the end of the body
// from the header, and the largest accepted size has to work that way too.
TEST_F(UpdateCheckTest, ExactlyAKilobyteWithContentLengthIsStillRead)
{
    auto ui = RunCheck(200, Padded("2|3|http://example.test/|", 1024), 1, true, /*sendLength=*/true);
    EXPECT_EQ(ui->asked, QStringList{NewVersionText(2, 2, 2, 3)});
}

TEST_F(UpdateCheckTest, NoOpensTheBrowserNever)
{
    auto ui = RunCheck(200, "2|3|http://example.test/", 0, /*answerYes=*/false);
    EXPECT_EQ(ui->asked.size(), 1);
    EXPECT_TRUE(ui->opened.isEmpty());
}

TEST_F(UpdateCheckTest, StartUpSettingsShowOnlyANewerVersion)
{
    // The same version, an empty reply and an oversized one, 1025 bytes long: none of them may
    // show anything at start-up. The first two do give a message when all results are shown.
    for (const QByteArray& body : {QByteArray("2|2|http://example.test/"), QByteArray(""), Padded("", 1025)}) {
        auto ui = RunCheck(200, body, /*showAll=*/0);
        EXPECT_EQ(ui->Outcomes(), 0) << body.left(20).toStdString();
    }
    auto ui = RunCheck(200, "2|3|http://example.test/", /*showAll=*/0);
    EXPECT_EQ(ui->asked.size(), 1);
}

TEST_F(UpdateCheckTest, AnErrorPageIsAFailedCheck)
{
    // The body offers 9.9, so a check that read it despite the status would ask a question.
    auto ui = RunCheck(404, "9|9|http://example.test/");
    EXPECT_EQ(ui->asked, QStringList());
    EXPECT_EQ(ui->shown, QStringList{kFailedText});
}

TEST(UpdateCheckConnection, AServerThatIsNotThereFailsQuietlyAtStartUp)
{
    // A port that was just free: nothing listens there any more.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString url = QString("http://127.0.0.1:%1/php/update/qorvupdate.php").arg(probe.serverPort());
    probe.close();

    for (int showAll : {0, 1}) {
        auto ui = std::make_shared<RecordingUi>();
        CUpdateCheck check(ui, kVersion2201);
        check.showAllResults = showAll;
        CheckToTheEnd(check, url);
        EXPECT_EQ(ui->shown, showAll ? QStringList{kFailedText} : QStringList());
        EXPECT_TRUE(ui->asked.isEmpty());
    }
}

TEST(UpdateCheckConnection, OnlyHttpAddressesAreAsked)
{
    auto ui = std::make_shared<RecordingUi>();
    CUpdateCheck check(ui, kVersion2201);
    check.showAllResults = 1;
    // Both calls use one check object, so this also shows that a refused address still ends with
    // the finished signal and leaves the check ready for another run. Each refusal adds one
    // message.
    CheckToTheEnd(check, QString("file:///etc/hostname"));
    CheckToTheEnd(check, QString());
    EXPECT_EQ(ui->shown, (QStringList{kFailedText, kFailedText}));
}

TEST(UpdateCheckVersion, TheBuildGivesTheOwnVersion)
{
    const std::optional<FileVersion> own = GetOwnFileVersion();
    ASSERT_TRUE(own);
    // 0x30000 is version 3.0. This has to change together with the version of the build, as does
    // the start-up test below, which expects 3.0 in its question.
    EXPECT_EQ(own->most, 0x30000u);
    EXPECT_EQ(own->least, 0u);
}

TEST(UpdateCheckVersion, VersionTextsBecomeTwoWords)
{
    struct Case {
        const char* text;
        std::optional<std::pair<uint32_t, uint32_t>> words;
    };
    const Case cases[] = {
        {"2.2.0.1", std::pair<uint32_t, uint32_t>{0x20002, 0x1}},
        {"3.0.0.0", std::pair<uint32_t, uint32_t>{0x30000, 0x0}},
        {"1.2", std::pair<uint32_t, uint32_t>{0x10002, 0x0}},
        {"65535.65535.65535.65535", std::pair<uint32_t, uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}},
        {"65536.0.0.0", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"a.b", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<FileVersion> v = ParseFileVersion(c.text);
        // A fatal check, because the lines below read c.words whenever v has a value.
        ASSERT_EQ(v.has_value(), c.words.has_value()) << c.text;
        if (v) {
            EXPECT_EQ(v->most, c.words->first) << c.text;
            EXPECT_EQ(v->least, c.words->second) << c.text;
        }
    }
}

TEST(UpdateCheckRequest, QueryCarriesTheVersionWordsInHex)
{
    EXPECT_EQ(BuildUpdateRequest("http://h/p.php", FileVersion{0x20002, 0x1}), "http://h/p.php?u=1&m=20002&s=1&d=");
    EXPECT_EQ(BuildUpdateRequest("http://h/p.php", FileVersion{0xABCD0010, 0xFF}), "http://h/p.php?u=1&m=abcd0010&s=ff&d=");
}

TEST(UpdateCheckRequest, EnvironmentOverridesTheBuiltInAddress)
{
    // Cleared first so that a value from the surrounding environment cannot decide the result, and
    // again at the end so that later tests do not inherit the address.
    qunsetenv("TARNWICK_UPDATE_URL");
    EXPECT_EQ(UpdatePageAddress(), "http://update.tarnwick.invalid/php/update/qorvupdate.php");
    qputenv("TARNWICK_UPDATE_URL", "http://127.0.0.1:9/x.php");
    EXPECT_EQ(UpdatePageAddress(), "http://127.0.0.1:9/x.php");
    qunsetenv("TARNWICK_UPDATE_URL");
}

// Feeds a reply in fixed-size pieces.
ReplyChunkReader Pieces(const QByteArray& data, int piece)
{
    // The position is shared, so it moves on although the lambda is not mutable, and copies of the
    // reader continue at the same place.
    auto offset = std::make_shared<qsizetype>(0);
    return [data, piece, offset](char* buffer, int64_t capacity) -> int64_t {
        // Hands out no more than the piece size, the room in the buffer and the rest of the data
        // allow. Once the data is used up this is 0, which tells the reader that the reply has
        // ended.
        const qsizetype n = std::min<qsizetype>({piece, static_cast<qsizetype>(capacity), data.size() - *offset});
        std::memcpy(buffer, data.constData() + *offset, n);
        *offset += n;
        return n;
    };
}

TEST(UpdateReplyReading, KilobyteLimitHoldsWhateverThePieces)
{
    // 512 goes into 1024 exactly and 7 does not, so the limit is met both at the edge of a piece
    // and inside one. Empty data gives an empty reply, which is different from the missing value
    // of a refused one.
    for (int piece : {1, 7, 512}) {
        EXPECT_EQ(ReadUpdateReply(Pieces(QByteArray(1024, 'a'), piece)), QByteArray(1024, 'a')) << piece;
        EXPECT_FALSE(ReadUpdateReply(Pieces(QByteArray(1025, 'a'), piece))) << piece;
        EXPECT_EQ(ReadUpdateReply(Pieces(QByteArray(), piece)), QByteArray()) << piece;
    }
}

TEST(UpdateReplyReading, StopsAtTheFirstByteFF)
{
    // This reader would go on for ever, so the count shows that the byte itself ends the reading,
    // not the size limit.
    int reads = 0;
    const auto reader = [&reads](char* buffer, int64_t) -> int64_t {
        ++reads;
        buffer[0] = '\xFF';
        return 1;
    };
    EXPECT_FALSE(ReadUpdateReply(reader));
    EXPECT_EQ(reads, 1);
}

// The bytes that arrived before the failure are kept and returned as the reply.
TEST(UpdateReplyReading, FailedReadEndsTheReply)
{
    bool first = true;
    const auto reader = [&first](char* buffer, int64_t) -> int64_t {
        if (!first)
            return -1;
        first = false;
        std::memcpy(buffer, "2|3", 3);
        return 3;
    };
    EXPECT_EQ(ReadUpdateReply(reader), QByteArray("2|3"));
}

TEST(UpdateBrowser, OnlyWebAddressesAreOpened)
{
    struct Case {
        const char* address;
        const char* opened; // nullptr: refused
    };
    // An accepted address is passed on in normal form, with the scheme in lower case and a space
    // as %20. A refused one must not reach the interface at all; "http:relative" is refused
    // although its scheme is allowed, as it names no host.
    const Case cases[] = {
        {"http://example.test/info", "http://example.test/info"},
        {"HTTPS://example.test/a b", "https://example.test/a%20b"},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"ftp://example.test/", nullptr},
        {"http:relative", nullptr},
        {"-e http://example.test/", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        RecordingUi ui;
        const bool opened = OpenInBrowser(c.address, ui);
        EXPECT_EQ(opened, c.opened != nullptr) << c.address;
        EXPECT_EQ(ui.opened, c.opened ? QStringList{c.opened} : QStringList()) << c.address;
    }
}

TEST(UpdateCheckStartUp, RunsOnlyWhenSwitchedOnAndShowsOnTheGuiThread)
{
    LocalHttpServer server;
    server.SetReply(200, "9|1|http://example.test/news");
    qputenv("TARNWICK_UPDATE_URL", server.baseUrl() + "/php/update/qorvupdate.php");

    QObject window;
    auto quiet = std::make_shared<RecordingUi>();
    // A switched-off start returns null and leaves no child behind in the window.
    EXPECT_EQ(StartUpdateCheck(&window, /*enabled=*/false, std::chrono::milliseconds(0), quiet), nullptr);
    EXPECT_TRUE(window.children().isEmpty());

    auto ui = std::make_shared<RecordingUi>(/*answerYes=*/true);
    QPointer<CUpdateCheck> check = StartUpdateCheck(&window, /*enabled=*/true, std::chrono::milliseconds(0), ui);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->parent(), &window);
    ASSERT_TRUE(ProcessEventsUntil([&] { return ui->Outcomes() > 0; }));
    // Once done, the check removes itself from the window.
    EXPECT_TRUE(ProcessEventsUntil([&] { return check.isNull(); }));
    qunsetenv("TARNWICK_UPDATE_URL");

    // No version is passed in here, so the question compares the build's own 3.0 with the 9.1 of
    // the reply.
    EXPECT_EQ(ui->asked, QStringList{NewVersionText(3, 0, 9, 1)});
    EXPECT_EQ(ui->opened, QStringList{"http://example.test/news"});
    EXPECT_TRUE(ui->onGuiThread);
    EXPECT_EQ(quiet->Outcomes(), 0);
    // One request: the switched-off start asked nothing.
    EXPECT_EQ(server.Requests().size(), 1);
}

// The window closes while its check waits: whether the answer never comes or has already
// reached the process, nothing is shown and the request is given up.
TEST(UpdateCheckStartUp, ClosingTheWindowDropsThePendingCheck)
{
    for (bool answerBeforeClosing : {false, true}) {
        SCOPED_TRACE(answerBeforeClosing ? "answered before closing" : "never answered");
        LocalHttpServer server;
        server.SetReply(200, "9|1|http://example.test/news");
        server.HoldReplies(true);
        qputenv("TARNWICK_UPDATE_URL", server.baseUrl() + "/php/update/qorvupdate.php");

        auto ui = std::make_shared<RecordingUi>();
        auto window = std::make_unique<QObject>();
        QPointer<CUpdateCheck> check = StartUpdateCheck(window.get(), true, std::chrono::milliseconds(0), ui);
        ASSERT_TRUE(check);
        // Waits until the server has recorded the request, so that the window closes with a
        // request really under way and not before it was sent.
        ASSERT_TRUE(ProcessEventsUntil([&] { return server.Requests().size() == 1; }));
        if (answerBeforeClosing) {
            // This blocks the GUI thread until the answer is written. No GUI events may be
            // processed from here until the window is gone, or the check could finish normally.
            server.ReleaseReplies();
            ASSERT_EQ(server.Answers(), 1);
            // Give the network thread time to take the answer in; the GUI thread sees none of it.
            QThread::msleep(200);
        }
        // Deleting the window deletes its child, the check, at once, so the next line needs no
        // event processing.
        window.reset();
        EXPECT_TRUE(check.isNull());
        // An answered request does not count as abandoned, so this is expected only in the run
        // without an answer.
        if (!answerBeforeClosing) {
            EXPECT_TRUE(ProcessEventsUntil([&] { return server.AbandonedRequests() == 1; }));
        }
        // Gives events still queued for the deleted check time to arrive; if one could still show
        // something, the count below would no longer be 0.
        QDeadlineTimer settle(300);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        qunsetenv("TARNWICK_UPDATE_URL");
        EXPECT_EQ(ui->Outcomes(), 0);
    }
}

// The most redirects a check follows; written out, so that a change of the constant shows.
constexpr int kHopLimit = 5;

// A chain of redirects from /hop<count> down to the update page itself.
void RedirectChain(LocalHttpServer& server, int count, const QByteArray& target)
{
    // With count 3, /hop3 leads to /hop2, /hop2 to /hop1 and /hop1 to target. A count of 0 sets no
    // redirect.
    for (int i = count; i > 0; --i)
        server.SetRedirect("/hop" + QByteArray::number(i), i > 1 ? "/hop" + QByteArray::number(i - 1) : target);
}

TEST(UpdateCheckRedirects, FollowsUpToFiveHopsAndNoMore)
{
    struct Case {
        const char* name;
        int hops;
        bool followed;
    };
    const Case cases[] = {{"one hop", 1, true}, {"five hops", 5, true}, {"six hops", 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        server.SetReply(200, "2|3|http://example.test/");
        RedirectChain(server, c.hops, kPath.toLatin1());
        auto ui = std::make_shared<RecordingUi>();
        CUpdateCheck check(ui, kVersion2201);
        check.showAllResults = 1;
        CheckToTheEnd(check, QString::fromLatin1(server.baseUrl()) + "/hop" + QString::number(c.hops));
        EXPECT_EQ(ui->asked, c.followed ? QStringList{NewVersionText(2, 2, 2, 3)} : QStringList());
        EXPECT_EQ(ui->shown, c.followed ? QStringList() : QStringList{kFailedText});
        // One hop makes 2 requests and five make 6. Six hops also make 6: the last redirect is
        // received but not followed, so the update page is not reached.
        const QList<QByteArray> requests = server.Requests();
        // The first request and at most five redirects.
        ASSERT_EQ(requests.size(), std::min(c.hops, kHopLimit) + 1) << requests.join("\n").toStdString();
        if (c.followed) {
            // The redirect's location replaces the whole address, so the version query of the
            // first request is gone.
            EXPECT_EQ(requests.last(), "GET " + kPath.toLatin1() + " HTTP/1.1");
        }
    }
}

TEST(UpdateCheckRedirects, ALoopFailsAfterFiveHops)
{
    LocalHttpServer server;
    server.SetReply(200, "2|3|http://example.test/");
    // The page redirects to itself. Each run sends the first request and five more, so the two
    // runs leave 12 on the shared server.
    server.SetRedirect(kPath.toLatin1(), kPath.toLatin1());
    for (int showAll : {0, 1}) {
        auto ui = std::make_shared<RecordingUi>();
        CUpdateCheck check(ui, kVersion2201);
        check.showAllResults = showAll;
        CheckToTheEnd(check, QString::fromLatin1(server.baseUrl()) + kPath);
        EXPECT_EQ(ui->shown, showAll ? QStringList{kFailedText} : QStringList());
        EXPECT_TRUE(ui->asked.isEmpty());
    }
    EXPECT_EQ(server.Requests().size(), 2 * (kHopLimit + 1));
}

// HTTPS servers with a throwaway self-signed certificate for 127.0.0.1. The program trusts
// it only where a test adds it to the trusted authorities.
class UpdateCheckTls : public ::testing::Test {
protected:
    // Made once for all tests of the suite, so the openssl program runs a single time.
    static void SetUpTestSuite() { identity = new std::optional<TlsIdentity>(test::MakeSelfSignedIdentity()); }
    static void TearDownTestSuite()
    {
        delete identity;
        identity = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can use **identity
        // without checking it again.
        ASSERT_TRUE(identity->has_value()) << "the openssl program could not make a certificate";
        // Kept for TearDown, because TrustTheCertificate changes the default for the whole process
        // and a later test would otherwise trust the certificate too.
        saved = QSslConfiguration::defaultConfiguration();
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(saved); }

    static void TrustTheCertificate()
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(QSslCertificate((*identity)->certificatePem, QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    static std::shared_ptr<RecordingUi> Run(const QByteArray& url, int showAll)
    {
        auto ui = std::make_shared<RecordingUi>();
        CUpdateCheck check(ui, kVersion2201);
        check.showAllResults = showAll;
        CheckToTheEnd(check, QString::fromLatin1(url));
        return ui;
    }

    static inline std::optional<TlsIdentity>* identity = nullptr;
    QSslConfiguration saved;
};

// The same certificate is used as in the next test but is not added to the authorities, so only
// the missing trust makes the check fail.
TEST_F(UpdateCheckTls, AnUntrustedCertificateFailsTheCheckQuietly)
{
    LocalHttpServer server(**identity);
    server.SetReply(200, "9|9|https://example.test/");
    for (int showAll : {0, 1}) {
        auto ui = Run(server.baseUrl() + kPath.toLatin1(), showAll);
        EXPECT_EQ(ui->shown, showAll ? QStringList{kFailedText} : QStringList());
        EXPECT_TRUE(ui->asked.isEmpty());
    }
    EXPECT_TRUE(server.Requests().isEmpty()); // nothing got past the handshake
}

TEST_F(UpdateCheckTls, ATrustedServerIsAskedAndMayRedirectOnlyToHttps)
{
    TrustTheCertificate();
    LocalHttpServer secure(**identity);
    LocalHttpServer plain;
    secure.SetReply(200, "2|3|https://example.test/");
    plain.SetReply(200, "9|9|http://example.test/");
    // A location without a host is resolved against the server that sent it, so this redirect
    // stays on HTTPS. The next one names the plain server in full.
    secure.SetRedirect("/https", kPath.toLatin1());
    secure.SetRedirect("/http", plain.baseUrl() + kPath.toLatin1());

    auto ui = Run(secure.baseUrl() + kPath.toLatin1(), 1);
    EXPECT_EQ(ui->asked, QStringList{NewVersionText(2, 2, 2, 3)});

    ui = Run(secure.baseUrl() + "/https", 1);
    EXPECT_EQ(ui->asked, QStringList{NewVersionText(2, 2, 2, 3)});

    for (int showAll : {0, 1}) {
        // The plain server would offer 9.9, so following the redirect would show both as a
        // question and as a recorded request.
        ui = Run(secure.baseUrl() + "/http", showAll);
        EXPECT_EQ(ui->shown, showAll ? QStringList{kFailedText} : QStringList());
        EXPECT_TRUE(ui->asked.isEmpty());
    }
    EXPECT_TRUE(plain.Requests().isEmpty()); // the way down to http was never taken
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

TEST(UpdateCheckStartUp, TheProgramEndsCleanlyWhileACheckWaitsForTheServer)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The probe creates a QApplication and a widget; this platform plugin lets it do so without a
    // display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(environment);
    probe.start(TARNWICK_UPDATE_EXIT_PROBE, {});
    ASSERT_TRUE(probe.waitForFinished(60000));
    // Tells a crash from an ordinary exit. The exit code then names the step that failed, for
    // example 4 when no connection arrived or 7 when the check outlived its window.
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
}

} // namespace
} // namespace tarnwick
