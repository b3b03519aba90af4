#include "ui/track_notifier.h"

#include <QCoreApplication>

#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

constexpr int kShownForMs = 6000;

} // namespace

TrackNotifier::TrackNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

QString TrackNotifier::TrackSavedBody(const QString& path, double seconds)
{
    // Rounding comes before the split, so 3599.5 becomes 3600 and shows as 1:00:00, not 59:60.
    // Negative lengths and NaN become 0, since max keeps its first argument when the comparison
    // fails.
    const auto total = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    const long long h = total / 3600;
    const long long m = (total / 60) % 60;
    const long long s = total % 60;
    const QString length = h > 0 ? QString::asprintf("%lld:%02lld:%02lld", h, m, s)
                                 : QString::asprintf("%lld:%02lld", m, s);
    // Both values go into one arg call, so a "%2" in the file name stays as it is.
    return QStringLiteral("%1 (%2)").arg(QFileInfo(path).fileName(), length);
}

bool TrackNotifier::NotifyTrackSaved(const QString& path, double seconds)
{
    if (!bus_.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    call << QStringLiteral("Tarnwick") << uint(0) << QStringLiteral("tarnwick")
         << QCoreApplication::translate("tarnwick::TrackNotifier", "Track saved") << TrackSavedBody(path, seconds) << QStringList()
         << QVariantMap{{QStringLiteral("category"), QStringLiteral("transfer.complete")}}
         << int(kShownForMs);
    // No reply is awaited: a desktop without the service must not hold up the window.
    call.setAutoStartService(false);
    return bus_.send(call);
}

} // namespace tarnwick
