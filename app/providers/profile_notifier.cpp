/*
 * Holds the stored profile for observers. It loads it in the background on creation and publishes
 * saves and deletes only after the store confirms them.
 */
#include "providers/profile_notifier.h"

#include <QPointer>
#include <utility>

#include "core/errors.h"
#include "core/fire_and_forget.h"

namespace tarnwick {

using namespace Qt::Literals::StringLiterals;

ProfileNotifier::ProfileNotifier(StorageService& storage, QObject* parent)
    : StateHolder(std::nullopt, parent), storage_(storage) {
  fireAndForget(load());
}

QCoro::Task<void> ProfileNotifier::load() {
  const QPointer<ProfileNotifier> self(this);
  const quint64 changesBefore = changes_;
  std::optional<SsProfile> loaded;
  try {
    loaded = co_await storage_.loadProfile();
  } catch (const FormatError&) {
    // The reader's own text may quote the stored profile, password and all.
    throw FormatError(
        u"The stored profile is unreadable; it is kept until the next save or delete"_s);
  }
  // Example: if a save finishes while the load waits, changes_ goes from 0 to 1 and the load's
  // older result is dropped. A destroyed notifier is not touched.
  if (!self || changes_ != changesBefore) co_return;
  setState(std::move(loaded));
}

QCoro::Task<void> ProfileNotifier::save(SsProfile profile) {
  const QPointer<ProfileNotifier> self(this);
  co_await storage_.saveProfile(profile);
  // If the notifier was destroyed while storing, nothing is counted or published.
  if (!self) co_return;
  ++changes_;
  setState(std::move(profile));
}

QCoro::Task<void> ProfileNotifier::deleteProfile() {
  const QPointer<ProfileNotifier> self(this);
  co_await storage_.deleteProfile();
  if (!self) co_return;
  ++changes_;
  setState(std::nullopt);
}

}  // namespace tarnwick
