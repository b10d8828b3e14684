/*
 * Runs one subscription import and turns its result into an ImportOutcome; messageKeyOf maps each
 * outcome to its catalogue key. The steps run strictly in order: fetch the answer, pick the entry
 * by password, build and check the profile, save the profile, then save the e-mail. Any exception
 * at any step becomes importFailed.
 */
#include "services/subscription_import.h"

#include <utility>

#include "models/ss_profile.h"
#include "services/subscription_answer.h"

namespace tarnwick {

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
  // Reached only for a value outside the four enumerators, which then reports as a failed import.
  return "importFailed";
}

QCoro::Task<ImportOutcome> importSubscription(ApiService& api, ProfileNotifier& profiles,
                                              StorageService& storage, QString email,
                                              QString password) {
  try {
    const std::optional<Json> answer = co_await api.getSubscriptionStatus(email);
    if (!answer) co_return ImportOutcome::noSubscription;
    const Json* entry = pickConnection(*answer, password);
    if (!entry) co_return ImportOutcome::passwordMismatch;
    SsProfile profile = SsProfile::fromApi(*entry, email);
    // An entry whose password matched but that makes no valid profile also reports as a mismatch.
    if (!profile.isValid()) co_return ImportOutcome::passwordMismatch;
    co_await profiles.save(std::move(profile));
    // The e-mail is saved only after the profile save finished; if that save throws, the e-mail
    // stays unchanged.
    co_await storage.saveEmail(email);
    co_return ImportOutcome::importSuccess;
  } catch (...) {
    co_return ImportOutcome::importFailed;
  }
}

}  // namespace tarnwick
