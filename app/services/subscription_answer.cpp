/*
 * Finds the entry of a subscription answer whose password exactly equals the given one, searching
 * the `connections` array in order before the single `connection`. Keys that are absent or null
 * are skipped, and the result points into the answer itself.
 */
#include "services/subscription_answer.h"

#include <string>

#include "core/errors.h"

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

namespace {

/// Whether `entry` carries exactly `password`; a missing or non-text password never does.
bool carriesPassword(const Json& entry, const QString& password) {
  if (!entry.is_object()) throw FormatError(u"connection entry is not a JSON object"_s);
  const auto found = entry.find("password");
  return found != entry.end() && found->is_string() &&
         QString::fromStdString(found->get<std::string>()) == password;
}

bool present(const Json& object, const char* key) {
  const auto found = object.find(key);
  // A null value counts as absent, so `"connections": null` falls through to `connection`.
  return found != object.end() && !found->is_null();
}

}  // namespace

const Json* pickConnection(const Json& answer, const QString& password) {
  if (present(answer, "connections")) {
    const Json& connections = answer.at("connections");
    if (!connections.is_array()) throw FormatError(u"connections is not a JSON array"_s);
    for (const Json& entry : connections) {
      // The first match wins; entries after it are never checked, so a malformed later entry
      // throws nothing.
      if (carriesPassword(entry, password)) return &entry;
    }
  }
  if (present(answer, "connection") && carriesPassword(answer.at("connection"), password)) {
    return &answer.at("connection");
  }
  return nullptr;
}

}  // namespace tarnwick
