#include "routing/pass_through.h"

#include "routing/pipe.h"
#include "routing/playback_switch.h"

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcPassThrough, "tarnwick.routing.passthrough")

namespace tarnwick {

PassThrough::PassThrough(WaveDevices& waveDevices, WarningHandler warn)
    : waveDevices(waveDevices)
    , warn_(std::move(warn))
{
}

PassThrough::~PassThrough() { StopPassThrough(); }

bool PassThrough::StartPassThrough()
{
    outputPattern = ReadOutputPattern();

    WaveDevices* devices = &waveDevices;
    StopPassThrough();
    currentPipe = std::make_unique<CPipe>(*devices, warn_);
    CPipe& pipe = *currentPipe;

    bool anyRealOutput = false;
    pipe.outDevice = ChooseOutputDevice(*devices, outputPattern, &anyRealOutput, ReadSavedPlaybackName());
    pipe.inDevice = ChooseInputDevice(*devices);
    if (pipe.inDevice == -1) {
        qCWarning(lcPassThrough) << "no wave-in device of the virtual device";
        currentPipe.reset();
        return false;
    }
    // With no other device left, device 0 could be the virtual device itself: playing its
    // own recording back into it would loop the sound for ever. Then nothing is played.
    QString firstName;
    outputStarted = anyRealOutput
        || (devices->WaveOutGetDevCaps(0, &firstName) == MMSYSERR_NOERROR
            && !firstName.contains(VirtualDeviceName, Qt::CaseSensitive));

    pipe.in.SetBufferSamples(kPipeBufferFrames);
    pipe.out.SetBufferSamples(kPipeBufferFrames);
    pipe.in.RaiseWorkerPriority();
    // The recording's thread stores each block itself: the input worker's wake-up for every
    // block cost as much as the block's copy and check.
    pipe.in.HandOnWhereDelivered();
    // And the card is written in the same turn as the block that fills its buffer comes in:
    // the output worker's wake-ups for each block, and the loop's for each write, are gone.
    pipe.out.HandOnWhereDelivered();
    pipe.out.RaiseWorkerPriority();
    pipe.in.SetSampleRate(kPipeSampleRate);
    pipe.out.SetSampleRate(kPipeSampleRate);
    pipe.in.SetBitsPerSample(kPipeBits);
    pipe.out.SetBitsPerSample(kPipeBits);
    pipe.in.SetChannels(kPipeChannels);
    pipe.out.SetChannels(kPipeChannels);

    pipe.PrepareRing();
    pipe.readIndex = 0;
    outputName.clear();
    if (outputStarted) {
        devices->WaveOutGetFullName(unsigned(pipe.outDevice), &outputName);
        pipe.out.deviceIndex = pipe.outDevice;
        const WaveFormat outFormat = pipe.out.format;
        pipe.out.Start(&outFormat);
    } else {
        qCWarning(lcPassThrough) << "no playback device besides the virtual device; nothing is played";
    }
    pipe.running = 1;
    return true;
}

bool PassThrough::FollowOutput()
{
    if (!currentPipe)
        return false;
    QString playing;
    if (outputStarted && currentPipe->out.handle
        && waveDevices.WaveOutGetPlayingName(currentPipe->out.handle, &playing) == MMSYSERR_NOERROR
        && playing != outputName) {
        if (!playing.contains(VirtualDeviceName, Qt::CaseSensitive)) {
            // Moved by the user: their choice, to hear and to give back.
            outputName = playing;
            SavePlaybackName(playing);
            qCInfo(lcPassThrough) << "moved in the mixer to" << playing;
            return true;
        }
        // On the virtual device (its own gone): never played back into the recording.
        if (!StartPassThrough())
            return false;
        qCInfo(lcPassThrough) << "playing through" << (outputName.isEmpty() ? QStringLiteral("nothing") : outputName);
        return true;
    }
    bool anyRealOutput = false;
    const int chosen = ChooseOutputDevice(waveDevices, ReadOutputPattern(), &anyRealOutput, ReadSavedPlaybackName());
    QString chosenName;
    if (anyRealOutput && waveDevices.WaveOutGetFullName(unsigned(chosen), &chosenName) != MMSYSERR_NOERROR)
        return false;
    if (outputStarted == anyRealOutput && chosenName == outputName)
        return false;
    // A whole new pipe, as at start-up: the stream of a device that went away is gone with
    // it, and a fresh pair of streams costs the user a moment's gap only.
    if (!StartPassThrough())
        return false;
    qCInfo(lcPassThrough) << "playing through" << (outputName.isEmpty() ? QStringLiteral("nothing") : outputName);
    return true;
}

void PassThrough::StopPassThrough()
{
    if (!currentPipe)
        return;
    CPipe& pipe = *currentPipe;
    pipe.BeginStop();
    pipe.in.Stop();
    pipe.out.Stop();
    pipe.running = 0;
    // Destroys the pipe, whose destructor ends both workers before the ring is freed.
    currentPipe.reset();
}

PassThroughStats PassThrough::GetPassThroughStats() const
{
    PassThroughStats stats;
    if (!currentPipe)
        return stats;
    stats.storedBlocks = currentPipe->totalStored.load();
    stats.playedBlocks = currentPipe->playedBlocks.load();
    stats.droppedBlocks = currentPipe->droppedBlocks.load();
    stats.repeatedBlocks = currentPipe->repeatedBlocks.load();
    stats.skippedSilence = currentPipe->skippedSilence.load();
    stats.latencyTargetUs = currentPipe->latencyTargetUs.load();
    stats.latencyUs = currentPipe->latencyUs.load();
    stats.playbackRate = currentPipe->playbackRate.load();
    stats.paused = currentPipe->paused.load() != 0;
    stats.inDevice = currentPipe->inDevice;
    stats.outDevice = outputStarted ? currentPipe->outDevice : -1;
    return stats;
}

} // namespace tarnwick
