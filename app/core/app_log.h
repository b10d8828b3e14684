#pragma once

#include <QString>
#include <functional>

namespace tarnwick {

/// Where the app's diagnostic lines go: standard output unless a test has taken them.
using LogSink = std::function<void(const QString& line)>;

/// Writes one diagnostic line (already tagged, such as "[IPC] ...").
void appLog(const QString& line);

/// Sends the lines to `sink` from now on; an empty sink restores standard output.
/// Returns the sink in place before.
LogSink setLogSink(LogSink sink);

}  // namespace tarnwick
