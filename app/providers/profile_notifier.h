#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <optional>

#include "core/state_holder.h"
#include "models/ss_profile.h"
#include "services/storage_service.h"

namespace tarnwick {

/// Holds the one connection profile, or none, for the screens. Loading starts on
/// creation; until it finishes there is no profile.
class ProfileNotifier : public StateHolder<std::optional<SsProfile>> {
  Q_OBJECT

 public:
  explicit ProfileNotifier(StorageService& storage, QObject* parent = nullptr);

  /// Fails when the stored profile cannot be read; the stored text stays as it is.
  QCoro::Task<void> load();
  /// Observers see the profile only once it is stored; a failed store keeps the old one.
  QCoro::Task<void> save(SsProfile profile);
  /// Observers lose the profile only once it is removed from the store.
  QCoro::Task<void> deleteProfile();

 private:
  StorageService& storage_;
  // Counts finished saves and deletes, so a load still waiting for the credential store
  // cannot bring back what the user has replaced or removed meanwhile.
  quint64 changes_ = 0;
};

}  // namespace tarnwick
