// The lock that lets one recorder at a time route the sound: taken once, named to the next
// comer, never left stuck by a run that died, and never taken through someone else's file.

#include "app/instance_lock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick {
namespace {

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime_.isValid());
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    }
    void TearDown() override
    {
        if (saved_.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", saved_);
    }
    QString LockFolder() const { return runtime_.filePath("tarnwick"); }

    QTemporaryDir runtime_;
    QByteArray saved_;
};

TEST_F(InstanceLockTest, OneHolderAtATimeAndTheNextOneLearnsWhoItIs)
{
    auto first = std::make_unique<InstanceLock>();
    ASSERT_EQ(first->Acquire("tarnwick"), InstanceLock::Result::Acquired) << first->problem().toStdString();
    EXPECT_TRUE(first->held());
    EXPECT_EQ(QFileInfo(LockFolder()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), 0);

    InstanceLock second;
    EXPECT_EQ(second.Acquire("tarnwick-record"), InstanceLock::Result::Busy);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.holderPid(), ::getpid());
    EXPECT_EQ(second.holderProgram(), "tarnwick");

    first.reset();
    EXPECT_EQ(second.Acquire("tarnwick-record"), InstanceLock::Result::Acquired);
}

// A holder killed outright cannot release anything; the lock goes with its process.
TEST_F(InstanceLockTest, ARunKilledWhileHoldingItLeavesNothingStuck)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock lock;
        const char ok = lock.Acquire("tarnwick-record") == InstanceLock::Result::Acquired ? '1' : '0';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');

    InstanceLock lock;
    EXPECT_EQ(lock.Acquire("tarnwick"), InstanceLock::Result::Busy);
    EXPECT_EQ(lock.holderPid(), child);
    EXPECT_EQ(lock.holderProgram(), "tarnwick-record");

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(lock.Acquire("tarnwick"), InstanceLock::Result::Acquired);
}

// The lock is never taken through a link someone else put in its place.
TEST_F(InstanceLockTest, ALinkInPlaceOfTheFolderOrTheFileIsNotUsed)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), LockFolder()));
    InstanceLock throughFolder;
    EXPECT_EQ(throughFolder.Acquire("tarnwick"), InstanceLock::Result::Unavailable);
    EXPECT_FALSE(throughFolder.problem().isEmpty());

    ASSERT_TRUE(QFile::remove(LockFolder()));
    ASSERT_TRUE(QDir().mkdir(LockFolder()));
    ASSERT_TRUE(QFile::link(elsewhere.filePath("target"), LockFolder() + "/instance.lock"));
    InstanceLock throughFile;
    EXPECT_EQ(throughFile.Acquire("tarnwick"), InstanceLock::Result::Unavailable);
    EXPECT_FALSE(QFile::exists(elsewhere.filePath("target")));
}

} // namespace
} // namespace tarnwick
