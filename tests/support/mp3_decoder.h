#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace tarnwick::test {

// One MPEG audio frame header, as found in the file.
struct Mp3FrameHeader {
    int64_t offset = 0;   // byte position of the frame in the file
    int mpegVersion = 0;  // 1, 2, or 25 (MPEG-2.5)
    int layer = 0;        // 3 for MP3
    bool crc = false;     // protection bit cleared: a CRC follows the header
    int bitRateKbps = 0;
    int sampleRate = 0;
    bool padding = false;
    bool privateBit = false;
    int channelMode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int modeExtension = 0;
    bool copyright = false;
    bool original = false;
    int emphasis = 0;
    int frameBytes = 0;
    int samplesPerFrame = 0; // per channel
    bool xingOrInfo = false; // the frame is a Xing/Info (or VBRI) tag frame
};

// What an MP3 file holds: its frames and its decoded sound.
struct DecodedMp3 {
    bool ok = false;
    QString error;
    std::vector<Mp3FrameHeader> frames;
    // The frames follow one another from the first byte to the last: nothing else (no ID3
    // tag, no stray bytes) is in the file.
    bool framesCoverFile = false;
    std::vector<int16_t> pcm; // interleaved 16-bit samples as libmpg123 decoded them
    int sampleRate = 0;
    int channels = 0;
    int64_t sampleFrames() const { return channels > 0 ? static_cast<int64_t>(pcm.size()) / channels : 0; }
    double seconds() const { return sampleRate > 0 ? static_cast<double>(sampleFrames()) / sampleRate : 0; }
};

// Walks the frame headers of `data` from its first byte.
// The bytes of the ID3v2 tag the file begins with, 0 without one.
int64_t Id3v2TagBytes(const QByteArray& data);
// The frames from the first one on, after an ID3v2 tag the file begins with.
std::vector<Mp3FrameHeader> ParseMp3Frames(const QByteArray& data, bool* coversAll = nullptr);
// Parses one 4-byte header; false when `bytes` is no valid MPEG audio header.
bool ParseMp3Header(const uint8_t* bytes, Mp3FrameHeader* header);

// Decodes `data` with libmpg123. By default gapless trimming is off, so the length is what
// the frames hold; with `gapless`, an Info frame's delay and padding are cut as players do.
DecodedMp3 DecodeMp3(const QByteArray& data, bool gapless = false);
DecodedMp3 DecodeMp3File(const QString& path, bool gapless = false);

} // namespace tarnwick::test
