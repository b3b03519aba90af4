#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace tarnwick::test {

// A FLAC or Ogg Opus file decoded: its interleaved 16-bit PCM and what its header says.
struct DecodedAudio {
    bool ok = false;
    QString error;
    std::vector<int16_t> pcm;
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int64_t headerFrames = 0; // FLAC: STREAMINFO's total samples; Opus: the stream's length
    bool md5Checked = false;  // FLAC: the decoded sound matched STREAMINFO's MD5
    int preSkip = 0;          // Opus
    int64_t sampleFrames() const { return channels > 0 ? static_cast<int64_t>(pcm.size()) / channels : 0; }
};

// Decodes with libFLAC, checking the MD5 when STREAMINFO has one.
DecodedAudio DecodeFlac(const QByteArray& data);
DecodedAudio DecodeFlacFile(const QString& path);
// Decodes with libopusfile (always 48 kHz), with pre-skip and end trimming applied.
DecodedAudio DecodeOpus(const QByteArray& data);
DecodedAudio DecodeOpusFile(const QString& path);

} // namespace tarnwick::test
