#include "tests/support/audio_decoders.h"

#include <QFile>

#include <FLAC/stream_decoder.h>
#include <opusfile.h>

#include <cstring>

namespace tarnwick::test {

namespace {

QByteArray ReadAll(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1").arg(path);
        return {};
    }
    return file.readAll();
}

struct FlacRead {
    const QByteArray* data = nullptr;
    size_t at = 0;
    DecodedAudio* out = nullptr;
    bool failed = false;
};

FLAC__StreamDecoderReadStatus FlacReadBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* user)
{
    auto* read = static_cast<FlacRead*>(user);
    const size_t left = static_cast<size_t>(read->data->size()) - read->at;
    if (left == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    *bytes = std::min(*bytes, left);
    std::memcpy(buffer, read->data->constData() + read->at, *bytes);
    read->at += *bytes;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus FlacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* user)
{
    auto* read = static_cast<FlacRead*>(user);
    const unsigned channels = frame->header.channels;
    for (unsigned i = 0; i < frame->header.blocksize; ++i)
        for (unsigned c = 0; c < channels; ++c)
            read->out->pcm.push_back(static_cast<int16_t>(buffer[c][i]));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* user)
{
    auto* read = static_cast<FlacRead*>(user);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    const auto& info = metadata->data.stream_info;
    read->out->sampleRate = static_cast<int>(info.sample_rate);
    read->out->channels = static_cast<int>(info.channels);
    read->out->bitsPerSample = static_cast<int>(info.bits_per_sample);
    read->out->headerFrames = static_cast<int64_t>(info.total_samples);
    static const FLAC__byte kNoMd5[16] = {};
    read->out->md5Checked = std::memcmp(info.md5sum, kNoMd5, 16) != 0;
}

void FlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* user)
{
    auto* read = static_cast<FlacRead*>(user);
    read->failed = true;
    read->out->error = QString::fromUtf8(FLAC__StreamDecoderErrorStatusString[status]);
}

} // namespace

DecodedAudio DecodeFlac(const QByteArray& data)
{
    DecodedAudio out;
    FlacRead read{&data, 0, &out};
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    if (FLAC__stream_decoder_init_stream(decoder, FlacReadBytes, nullptr, nullptr, nullptr, nullptr, FlacWrite,
                                         FlacMetadata, FlacError, &read)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        out.error = QStringLiteral("libFLAC cannot start decoding");
        FLAC__stream_decoder_delete(decoder);
        return out;
    }
    const bool processed = FLAC__stream_decoder_process_until_end_of_stream(decoder);
    const bool md5Ok = FLAC__stream_decoder_finish(decoder);
    FLAC__stream_decoder_delete(decoder);
    if (!processed || read.failed) {
        if (out.error.isEmpty())
            out.error = QStringLiteral("libFLAC could not decode the stream");
        return out;
    }
    if (out.md5Checked && !md5Ok) {
        out.error = QStringLiteral("the decoded sound does not match STREAMINFO's MD5");
        return out;
    }
    out.ok = true;
    return out;
}

DecodedAudio DecodeFlacFile(const QString& path)
{
    DecodedAudio out;
    const QByteArray data = ReadAll(path, &out.error);
    return out.error.isEmpty() ? DecodeFlac(data) : out;
}

DecodedAudio DecodeOpus(const QByteArray& data)
{
    DecodedAudio out;
    int error = 0;
    OggOpusFile* file = op_open_memory(reinterpret_cast<const unsigned char*>(data.constData()),
                                       static_cast<size_t>(data.size()), &error);
    if (!file) {
        out.error = QStringLiteral("libopusfile cannot open the stream (%1)").arg(error);
        return out;
    }
    const OpusHead* head = op_head(file, -1);
    out.sampleRate = 48'000;
    out.channels = 2;
    out.bitsPerSample = 16;
    out.preSkip = head ? static_cast<int>(head->pre_skip) : 0;
    out.headerFrames = op_pcm_total(file, -1);
    std::vector<int16_t> piece(5760 * 2);
    for (;;) {
        const int frames = op_read_stereo(file, piece.data(), static_cast<int>(piece.size()));
        if (frames < 0) {
            out.error = QStringLiteral("libopusfile failed to decode (%1)").arg(frames);
            op_free(file);
            return out;
        }
        if (frames == 0)
            break;
        out.pcm.insert(out.pcm.end(), piece.begin(), piece.begin() + frames * 2);
    }
    op_free(file);
    out.ok = true;
    return out;
}

DecodedAudio DecodeOpusFile(const QString& path)
{
    DecodedAudio out;
    const QByteArray data = ReadAll(path, &out.error);
    return out.error.isEmpty() ? DecodeOpus(data) : out;
}

} // namespace tarnwick::test
