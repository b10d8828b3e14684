/*
 * Converts Shadowsocks profiles to and from JSON. The stored form and the service's entry form
 * share member readers, which fall back to defaults on missing or null members and throw
 * FormatError on a value of the wrong type. The two readers differ only in the server member's
 * name and in where the email comes from.
 */
#include "models/ss_profile.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/errors.h"

namespace tarnwick {

using namespace Qt::Literals::StringLiterals;

namespace {

// A missing member and a JSON null both mean "use the default"; any other value must
// have exactly the expected type, since a silently converted port or password would
// connect somewhere the user never chose.
QString textMember(const Json& object, const char* key, const QString& fallback) {
  return optionalText(object, key).value_or(fallback);
}

// A missing or null port reads as 0, which isValid then rejects. A value such as 8388.0 fails
// is_number_integer and throws, as does an unsigned value above the largest qint64.
qint64 integerMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return 0;
  const bool fits =
      found->is_number_integer() &&
      (!found->is_number_unsigned() ||
       found->get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<qint64>::max()});
  if (!fits) throw FormatError(QString::fromLatin1(key) + u" must be a 64-bit integer"_s);
  return found->get<qint64>();
}

const Json& requireObject(const Json& value) {
  if (!value.is_object()) throw FormatError(u"profile is not a JSON object"_s);
  return value;
}

}  // namespace

SsProfile::SsProfile(QString serverIp, qint64 port, QString password, QString method, QString email)
    : serverIp_(std::move(serverIp)),
      port_(port),
      password_(std::move(password)),
      method_(std::move(method)),
      email_(std::move(email)) {}

SsProfile SsProfile::fromJson(const QString& text) {
  Json parsed;
  try {
    parsed = Json::parse(text.toStdString());
  } catch (const Json::exception& error) {
    // Not only parse_error: a number beyond a double's range is an out_of_range.
    throw FormatError(QString::fromUtf8(error.what()));
  }
  // An unparsable text and a parsed non-object, such as an array, both end in FormatError.
  const Json& object = requireObject(parsed);
  return SsProfile(textMember(object, "serverIp", {}), integerMember(object, "port"),
                   textMember(object, "password", {}), textMember(object, "method", kDefaultMethod),
                   textMember(object, "email", {}));
}

SsProfile SsProfile::fromApi(const Json& entry, const QString& email) {
  const Json& object = requireObject(entry);
  return SsProfile(textMember(object, "ip", {}), integerMember(object, "port"),
                   textMember(object, "password", {}), textMember(object, "method", kDefaultMethod),
                   email);
}

QString SsProfile::toJson() const {
  // Writes every member, empty ones included, under the names fromJson reads, so a round trip
  // keeps all five values.
  const Json stored = {{"serverIp", serverIp_.toStdString()},
                       {"port", port_},
                       {"password", password_.toStdString()},
                       {"method", method_.toStdString()},
                       {"email", email_.toStdString()}};
  return QString::fromStdString(stored.dump());
}

bool SsProfile::isValid() const {
  return !serverIp_.isEmpty() && port_ > 0 && !password_.isEmpty() && !method_.isEmpty();
}

}  // namespace tarnwick
