// The relay that brings the capture worker's news to the owner's thread: in order, and, for
// an owner that collects the sound itself, without a wake-up per audio block.

#include "engine/recorder_relay.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <thread>

namespace tarnwick::test {
namespace {

// Writes down what reaches it: "block <streamId>" and "opened <path>".
class Journal : public RecorderListener {
public:
    void OnAudioBlock(const AudioBlockNotice& notice) override { calls.push_back("block " + std::to_string(notice.streamId)); }
    void OnFolderChanged(const QString&) override {}
    void OnRecordingError(const QString&) override {}
    void OnTrackOpened(const QString& path) override { calls.push_back("opened " + path.toStdString()); }
    void OnTrackClosed(const ClosedTrack&) override {}
    std::vector<std::string> calls;
};

// Runs `work` on a thread of its own, as the capture worker does.
void FromWorker(const std::function<void()>& work)
{
    std::thread worker(work);
    worker.join();
}

AudioBlockNotice Block(int32_t streamId)
{
    AudioBlockNotice notice;
    notice.streamId = streamId;
    return notice;
}

TEST(RecorderRelayTest, CollectedAudioBlocksWaitForTheOwnerOrOtherNewsAndKeepTheirOrder)
{
    int argc = 1;
    char name[] = "engine_unit_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QObject context;
    Journal journal;

    RecorderRelay everyBlock(&context, journal);
    FromWorker([&] { everyBlock.OnAudioBlock(Block(1)); });
    QCoreApplication::processEvents();
    EXPECT_EQ(journal.calls, std::vector<std::string>{"block 1"}) << "a block wakes the owner by default";

    journal.calls.clear();
    RecorderRelay collecting(&context, journal);
    collecting.CollectAudioBlocks(3);
    FromWorker([&] {
        collecting.OnAudioBlock(Block(1));
        collecting.OnAudioBlock(Block(2));
    });
    QCoreApplication::processEvents();
    EXPECT_TRUE(journal.calls.empty()) << "collected blocks do not wake the owner";
    collecting.DeliverPending();
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"block 1", "block 2"}));

    journal.calls.clear();
    FromWorker([&] {
        collecting.OnAudioBlock(Block(3));
        collecting.OnTrackOpened(QStringLiteral("a.mp3"));
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"block 3", "opened a.mp3"})) << "other news brings the blocks along";

    journal.calls.clear();
    FromWorker([&] {
        for (int32_t id = 4; id <= 6; ++id)
            collecting.OnAudioBlock(Block(id));
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"block 4", "block 5", "block 6"}))
        << "an owner that does not collect in time is woken at the limit";
}

} // namespace
} // namespace tarnwick::test
