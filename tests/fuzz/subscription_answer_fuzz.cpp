// The subscription service's answer as an import reads it: the body decoded as the API
// client decodes it, the connection picked for the typed password, and the profile built
// from that connection. Whatever the body, each step reads it or refuses it with a
// FormatError and nothing else; the picked connection is the first of the answer's own
// entries that carries the password; the profile keeps that password and reads back
// unchanged from its stored form.
//
// Input: the typed password up to the first line break, then the body.

#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "models/ss_profile.h"
#include "profile_check.h"
#include "services/subscription_answer.h"

namespace {

using tarnwick::FormatError;
using tarnwick::Json;
using tarnwick::SsProfile;

bool carries(const Json& entry, const QString& password) {
  const auto found = entry.find("password");
  return found != entry.end() && found->is_string() &&
         QString::fromStdString(found->get<std::string>()) == password;
}

// The entry a reader of the answer expects for `password`, given that the pick succeeded
// (so every entry before the match is an object).
const Json* expectedPick(const Json& answer, const QString& password) {
  const auto connections = answer.find("connections");
  if (connections != answer.end() && connections->is_array()) {
    for (const Json& entry : *connections) {
      if (carries(entry, password)) return &entry;
    }
  }
  const auto connection = answer.find("connection");
  if (connection != answer.end() && connection->is_object() && carries(*connection, password)) {
    return &*connection;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView input(data, static_cast<qsizetype>(size));
  const qsizetype split = input.indexOf('\n');
  if (split < 0) return 0;
  const QString password = QString::fromUtf8(input.first(split));
  const std::optional<Json> answer = tarnwick::parseObject(input.sliced(split + 1));
  if (!answer) return 0;

  const Json* picked = nullptr;
  try {
    picked = tarnwick::pickConnection(*answer, password);
  } catch (const FormatError&) {
    return 0;
  }
  if (picked != expectedPick(*answer, password)) std::abort();
  if (!picked) return 0;

  // The typed text doubles as the address, so that any text reaches that field too.
  std::optional<SsProfile> profile;
  try {
    profile = SsProfile::fromApi(*picked, password);
  } catch (const FormatError&) {
    return 0;
  }
  if (profile->password() != password || profile->email() != password) std::abort();
  tarnwick::checkStoredFormRoundTrip(*profile);
  return 0;
}
