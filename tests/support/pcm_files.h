#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::test {

// Writes interleaved 16-bit stereo as a WAV file into a fresh temporary folder (removed when
// the test program ends); returns its path.
std::string WriteWav(const std::vector<int16_t>& pcm, int rate, const std::string& name);

// Raw 16-bit samples in the machine's byte order, as pacat and parec take and give them.
bool WriteRaw(const QString& path, const std::vector<int16_t>& pcm);
std::vector<int16_t> ReadRaw(const QString& path);

} // namespace tarnwick::test
