#pragma once

#include "engine/song.h"

namespace tarnwick {

// Whether the player marks the song as an advertisement: streaming clients give ads track
// ids with an "/ad/" path element or of the form "spotify:ad:...".
bool IsAdvertisement(const Song& song);

} // namespace tarnwick
