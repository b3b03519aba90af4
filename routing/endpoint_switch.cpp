/*
 * Looks up and changes the default playback endpoint over a list rebuilt at the start of each
 * lookup, so that answers fit the devices present now. Both lookups walk the list in enumeration
 * order and stop at the first hit; a change then goes to the policy object one role at a time.
 */
#include "routing/endpoint_switch.h"

#include "platform/audio_endpoints.h"

namespace tarnwick {

bool ContainsText(const QString& name, const QString& text)
{
    return text.isEmpty() || name.contains(text, Qt::CaseSensitive);
}

QString AsciiLower(QString text)
{
    for (QChar& c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return text;
}

QString AsciiUpper(QString text)
{
    for (QChar& c : text) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    }
    return text;
}

bool EqualIgnoringAsciiCase(const QString& a, const QString& b)
{
    // Unequal lengths settle it before two lowered copies are made; letters beyond ASCII must
    // match exactly.
    return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

CEndpointSwitch::CEndpointSwitch(AudioEndpoints* enumerator, AudioEndpoints* policy)
    : policy_(policy)
    , enumerator_(enumerator)
{
}

int CEndpointSwitch::RefreshEndpoints()
{
    entries_.clear();
    if (!enumerator_)
        return -1;

    std::vector<EndpointInfo> endpoints;
    const bool listed = enumerator_->EnumActivePlayback(&endpoints);
    for (const EndpointInfo& endpoint : endpoints)
        entries_.push_back(EndpointEntry{endpoint.id, endpoint.friendlyName, {}});
    if (!listed)
        return -1;

    for (int role = 0; role < kEndpointRoles; ++role) {
        const std::optional<QString> defaultId = enumerator_->DefaultEndpointId(role);
        // A role without a readable default leaves its flags false, and the refresh still
        // succeeds.
        if (!defaultId)
            continue;
        for (EndpointEntry& entry : entries_)
            entry.isDefault[role] = EqualIgnoringAsciiCase(entry.id, *defaultId);
    }
    return 0;
}

bool CEndpointSwitch::GetDefaultPlaybackName(QString* savedName)
{
    if (RefreshEndpoints() < 0)
        return false;
    for (const EndpointEntry& entry : entries_) {
        // An endpoint that is the default for communications alone does not count.
        if (entry.isDefault[0] || entry.isDefault[1]) {
            *savedName = entry.friendlyName.left(kSavedNameChars);
            return true;
        }
    }
    return false;
}

bool CEndpointSwitch::SetDefaultPlaybackByName(const QString& text)
{
    if (RefreshEndpoints() < 0)
        return false;
    for (const EndpointEntry& entry : entries_) {
        // An empty text matches at once, so the first listed endpoint is then taken.
        if (!ContainsText(entry.friendlyName, text))
            continue;
        return MakeDefaultForAllRoles(entry.id);
    }
    return false;
}

bool CEndpointSwitch::MakeDefaultForAllRoles(const QString& id)
{
    if (!policy_)
        return false;
    for (int role = 0; role < kEndpointRoles; ++role) {
        // A failure at role 1 leaves role 0 already changed.
        if (!policy_->SetDefaultEndpoint(id, role))
            return false;
    }
    return true;
}

} // namespace tarnwick
