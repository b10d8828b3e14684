#include "core/json.h"

#include <string>

#include "core/errors.h"

namespace tarnwick {

using namespace Qt::Literals::StringLiterals;

namespace {

// Registered before anything looks it up by name; declaring it alone registers it only
// on first use from C++.
[[maybe_unused]] const int jsonMetaTypeId = qRegisterMetaType<Json>();

}  // namespace

std::optional<QString> optionalText(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw FormatError(QString::fromLatin1(key) + u" must be a string"_s);
  return QString::fromStdString(found->get<std::string>());
}

std::optional<Json> parseObject(QByteArrayView bytes) {
  Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace tarnwick
