#pragma once

#include <QByteArrayView>
#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tarnwick {

/// JSON as the app handles it: objects keep their keys in insertion order, so that what
/// the app writes (requests, the stored profile) comes out in the order it was built.
using Json = nlohmann::ordered_json;

/// The text under `key` of `object`: none when the key is missing or null. Throws
/// FormatError when the value is of any other JSON type; nothing is converted.
std::optional<QString> optionalText(const Json& object, const char* key);

/// The JSON object `bytes` hold; none when they hold any other JSON value or no JSON.
std::optional<Json> parseObject(QByteArrayView bytes);

}  // namespace tarnwick

// Known by its own name to Qt's type registry, so that a signal that carries it can be
// queued, invoked by name and recorded by QSignalSpy.
Q_DECLARE_METATYPE(tarnwick::Json)
