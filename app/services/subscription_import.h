#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "core/json.h"
#include "providers/profile_notifier.h"
#include "services/api_service.h"
#include "services/storage_service.h"

namespace tarnwick {

/// How one import ended; each names the catalogue message that reports it.
enum class ImportOutcome { importSuccess, noSubscription, passwordMismatch, importFailed };

/// The catalogue key of `outcome`.
const char* messageKeyOf(ImportOutcome outcome);

/// The connection of the service's `answer` whose password is exactly `password`: the
/// first match in `connections`, else `connection` when it matches. Throws FormatError
/// when `connections` is not an array, when an entry looked at is not an object, and
/// when `connection` is looked at and is not an object.
std::optional<Json> pickConnection(const Json& answer, const QString& password);

/// Asks the service for the connections of `email`, takes the one with `password`, and
/// stores it as the profile and then `email` as the last import's address. Both texts
/// are used as given. Every failure ends as an outcome; nothing is thrown. It needs
/// nothing of whoever started it, so it runs to the end when that is gone: a profile
/// the user asked for is stored even when the dialog has closed meanwhile.
QCoro::Task<ImportOutcome> importSubscription(ApiService& api, ProfileNotifier& profiles,
                                              StorageService& storage, QString email,
                                              QString password);

}  // namespace tarnwick
