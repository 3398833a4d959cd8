// DatedNames: the default capture names of the coming seconds, taken in advance, for tests that
// check that a capture never replaces an earlier one.
#pragma once

#include <QFile>
#include <QString>

#include <ctime>

/// Creates an empty "Mirrowen-截图-yyyyMMdd-HHmmss.png" in folder for each of the next `seconds`
/// seconds, from now on; false when one cannot be created.
inline bool takeDatedNames(const QString& folder, int seconds)
{
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + seconds; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        QFile taken(folder + "/Mirrowen-截图-" + stamp + ".png");
        if (!taken.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}
