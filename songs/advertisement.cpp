#include "songs/advertisement.h"

namespace tarnwick {

bool IsAdvertisement(const Song& song)
{
    return song.trackId.contains(QLatin1String("/ad/")) || song.trackId.startsWith(QLatin1String("spotify:ad:"));
}

} // namespace tarnwick
