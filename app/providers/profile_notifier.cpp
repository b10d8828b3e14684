#include "providers/profile_notifier.h"

#include <QPointer>
#include <utility>

#include "core/app_log.h"
#include "core/errors.h"

namespace tarnwick {

ProfileNotifier::ProfileNotifier(StorageService& storage, QObject* parent)
    : QObject(parent), storage_(storage) {
  loadAndReport();
}

QCoro::Task<void> ProfileNotifier::load() {
  const QPointer<ProfileNotifier> self(this);
  const quint64 changesBefore = changes_;
  std::optional<SsProfile> loaded = co_await storage_.loadProfile();
  if (!self || changes_ != changesBefore) co_return;
  setState(std::move(loaded));
}

QCoro::Task<void> ProfileNotifier::save(SsProfile profile) {
  const QPointer<ProfileNotifier> self(this);
  co_await storage_.saveProfile(profile);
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

QCoro::Task<void> ProfileNotifier::loadAndReport() {
  try {
    co_await load();
  } catch (const FormatError&) {
    // The error's text may quote the stored profile, password and all.
    appLog(
        QStringLiteral("[Storage] The stored profile is unreadable; it is kept until the "
                       "next save or delete."));
  } catch (const std::exception& error) {
    appLog(QStringLiteral("[Storage] The stored profile could not be loaded: ") +
           textFormOf(error));
  }
}

void ProfileNotifier::setState(std::optional<SsProfile> state) {
  state_ = std::move(state);
  emit stateChanged();
}

}  // namespace tarnwick
