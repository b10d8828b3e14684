#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

#include "core/state_holder.h"
#include "services/storage_service.h"

namespace tarnwick {

/// Holds the interface language as a bare language code ("ja", "en", "zh"). A code the
/// catalogue does not know is kept all the same. Loading starts on creation; until it
/// finishes the language is "ja".
class LocaleNotifier : public StateHolder<QString> {
  Q_OBJECT

 public:
  explicit LocaleNotifier(StorageService& storage, QObject* parent = nullptr);

  QCoro::Task<void> load();
  /// Switches at once, then stores the code; a failed store keeps the switch for this run.
  QCoro::Task<void> setLocale(QString code);

 private:
  StorageService& storage_;
};

}  // namespace tarnwick
