#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

#include "providers/profile_notifier.h"
#include "services/api_service.h"
#include "services/storage_service.h"

namespace tarnwick {

/// How one import ended; each names the catalogue message that reports it.
enum class ImportOutcome { importSuccess, noSubscription, passwordMismatch, importFailed };

/// The catalogue key of `outcome`.
const char* messageKeyOf(ImportOutcome outcome);

/// Asks the service for the connections of `email`, takes the one with `password`, and
/// stores it as the profile and then `email` as the last import's address. Both texts
/// are used as given. Every failure ends as an outcome; nothing is thrown. It needs
/// nothing of whoever started it, so it runs to the end when that is gone: a profile
/// the user asked for is stored even when the dialog has closed meanwhile.
QCoro::Task<ImportOutcome> importSubscription(ApiService& api, ProfileNotifier& profiles,
                                              StorageService& storage, QString email,
                                              QString password);

}  // namespace tarnwick
