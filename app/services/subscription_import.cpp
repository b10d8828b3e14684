#include "services/subscription_import.h"

#include <string>
#include <utility>

#include "core/errors.h"
#include "models/ss_profile.h"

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
  return found != object.end() && !found->is_null();
}

}  // namespace

const char* messageKeyOf(ImportOutcome outcome) {
  switch (outcome) {
    case ImportOutcome::importSuccess:
      return "importSuccess";
    case ImportOutcome::noSubscription:
      return "noSubscription";
    case ImportOutcome::passwordMismatch:
      return "passwordMismatch";
    case ImportOutcome::importFailed:
      return "importFailed";
  }
  return "importFailed";
}

std::optional<Json> pickConnection(const Json& answer, const QString& password) {
  if (present(answer, "connections")) {
    const Json& connections = answer.at("connections");
    if (!connections.is_array()) throw FormatError(u"connections is not a JSON array"_s);
    for (const Json& entry : connections) {
      if (carriesPassword(entry, password)) return entry;
    }
  }
  if (present(answer, "connection") && carriesPassword(answer.at("connection"), password)) {
    return answer.at("connection");
  }
  return std::nullopt;
}

QCoro::Task<ImportOutcome> importSubscription(ApiService& api, ProfileNotifier& profiles,
                                              StorageService& storage, QString email,
                                              QString password) {
  try {
    const std::optional<Json> answer = co_await api.getSubscriptionStatus(email);
    if (!answer) co_return ImportOutcome::noSubscription;
    const std::optional<Json> entry = pickConnection(*answer, password);
    if (!entry) co_return ImportOutcome::passwordMismatch;
    SsProfile profile = SsProfile::fromApi(*entry, email);
    if (!profile.isValid()) co_return ImportOutcome::passwordMismatch;
    co_await profiles.save(std::move(profile));
    co_await storage.saveEmail(email);
    co_return ImportOutcome::importSuccess;
  } catch (...) {
    co_return ImportOutcome::importFailed;
  }
}

}  // namespace tarnwick
