/*
 * Stores and loads 16-bit PCM for tests, as WAV files or as bare samples. WriteWav makes a new
 * folder for each file and notes it in a static list, whose destructor deletes the folders at
 * program exit. The raw functions leave their files to the caller and answer a failed open with
 * false or an empty vector.
 */
#include "tests/support/pcm_files.h"

#include <QByteArray>
#include <QFile>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <stdlib.h>

namespace tarnwick::test {

namespace {
// Folders of the generated sound files, removed when the test program ends.
struct ScratchFolders {
    std::vector<std::string> paths;
    ~ScratchFolders()
    {
        for (const auto& path : paths)
            std::filesystem::remove_all(path);
    }
};
ScratchFolders scratchFolders;
} // namespace

std::string WriteWav(const std::vector<int16_t>& pcm, int rate, const std::string& name)
{
    char dir[] = "/tmp/tarnwick-wav.XXXXXX";
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    scratchFolders.paths.push_back(mkdtemp(dir));
    const std::string path = scratchFolders.paths.back() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(pcm.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36, plus the
    // samples.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(uint32_t(rate));
    // Bytes per second at 4 bytes a stereo frame: 176400 for 44100.
    u32(uint32_t(rate) * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
    return path;
}

bool WriteRaw(const QString& path, const std::vector<int16_t>& pcm)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const auto bytes = static_cast<qint64>(pcm.size() * sizeof(int16_t));
    return file.write(reinterpret_cast<const char*>(pcm.data()), bytes) == bytes;
}

std::vector<int16_t> ReadRaw(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Halving drops an odd last byte, and the copy below uses the rounded size.
    std::vector<int16_t> pcm(static_cast<size_t>(bytes.size()) / 2);
    std::memcpy(pcm.data(), bytes.constData(), pcm.size() * 2);
    return pcm;
}

} // namespace tarnwick::test
