#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

#include "core/json.h"

namespace tarnwick {

/// The text of one line from the daemon; none when it is not well-formed UTF-8. Such a
/// line is refused as a whole, never repaired.
std::optional<QString> decodeStrictly(QByteArrayView bytes);

/// The message `line` holds. Throws FormatError when it is not a JSON object.
Json parseMessage(const QString& line);

}  // namespace tarnwick
