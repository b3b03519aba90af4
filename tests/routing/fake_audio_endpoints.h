#pragma once

#include "tests/support/qt_printers.h"
#include "platform/audio_endpoints.h"
#include "routing/sound_mapper.h"

#include <array>
#include <set>
#include <utility>
#include <vector>

namespace tarnwick::test {

// Endpoints as a list the test writes; setting a default records the call and, unless
// scripted to fail for that role, makes the endpoint the default.
class FakeAudioEndpoints : public AudioEndpoints {
public:
    std::vector<EndpointInfo> endpoints;
    bool listFails = false;
    std::array<std::optional<QString>, 3> defaults;
    std::set<int> failingRoles;
    std::vector<std::pair<QString, int>> setCalls;

    bool EnumActivePlayback(std::vector<EndpointInfo>* out) override
    {
        if (listFails)
            return false;
        *out = endpoints;
        return true;
    }
    std::optional<QString> DefaultEndpointId(int role) override { return defaults.at(role); }
    bool SetDefaultEndpoint(const QString& id, int role) override
    {
        setCalls.emplace_back(id, role);
        if (failingRoles.count(role))
            return false;
        defaults.at(role) = id;
        return true;
    }

    void SetDefaultForAllRoles(const QString& id) { defaults = {id, id, id}; }
};

// The legacy sound mapper's registry value and preferred-device message.
class FakeSoundMapper : public SoundMapper {
public:
    bool keyOpens = true;
    std::optional<QString> playback;
    std::set<unsigned> refusing;
    std::vector<unsigned> preferredCalls;
    std::optional<unsigned> preferred;

    bool KeyOpens() override { return keyOpens; }
    std::optional<QString> ReadPlaybackValue() override { return playback; }
    MMRESULT SetPreferredWaveOut(unsigned index) override
    {
        preferredCalls.push_back(index);
        if (refusing.count(index))
            return MMSYSERR_ERROR;
        preferred = index;
        return MMSYSERR_NOERROR;
    }
};

} // namespace tarnwick::test
