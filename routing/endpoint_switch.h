#pragma once

#include <QString>

#include <array>
#include <vector>

namespace tarnwick {

class AudioEndpoints;

inline constexpr int kSavedNameChars = 199; // the saved-name buffer holds 200 with its end
inline constexpr int kEndpointRoles = 3;    // 0 console, 1 multimedia, 2 communications

// One active playback endpoint as of the last refresh.
struct EndpointEntry {
    QString id;
    QString friendlyName;
    std::array<bool, kEndpointRoles> isDefault{};
};

// Lists the system's active playback endpoints, finds the default one and makes another the
// default. Main thread only. `enumerator` and `policy` may each be missing (null): every
// operation that needs a missing one fails softly.
class CEndpointSwitch {
public:
    CEndpointSwitch(AudioEndpoints* enumerator, AudioEndpoints* policy);

    // Rebuilds the list; negative on failure (the endpoints gathered so far stay listed,
    // with no default marked).
    int RefreshEndpoints();
    // The friendly name of the first endpoint that is the default for role 0 or 1, cut to
    // 199 characters. False, and savedName untouched, when there is none.
    bool GetDefaultPlaybackName(QString* savedName);
    // Makes the first endpoint whose friendly name contains `text` (letter case matters)
    // the default for roles 0, 1 and 2 in turn, stopping at the first failure. True when all
    // three roles were set.
    bool SetDefaultPlaybackByName(const QString& text);
    // Makes endpoint `id` the default for roles 0, 1 and 2 in turn, stopping at the first
    // failure. True when all three roles were set.
    bool MakeDefaultForAllRoles(const QString& id);

    const std::vector<EndpointEntry>& entries() const { return entries_; }

private:
    AudioEndpoints* policy_;
    AudioEndpoints* enumerator_;
    std::vector<EndpointEntry> entries_;
};

// Text matching as the routing rules use it: a case-sensitive substring test in which the
// empty text is contained in every name, and ASCII-only case changes and comparison.
bool ContainsText(const QString& name, const QString& text);
QString AsciiLower(QString text);
QString AsciiUpper(QString text);
bool EqualIgnoringAsciiCase(const QString& a, const QString& b);

} // namespace tarnwick
