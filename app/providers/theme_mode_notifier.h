#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>

#include "core/state_holder.h"
#include "services/storage_service.h"

namespace tarnwick {

enum class ThemeMode { light, dark };

/// Holds the light or dark theme. Loading starts on creation; until it finishes the
/// theme is light. Only the stored word "dark", exactly, means dark.
class ThemeModeNotifier : public StateHolder<ThemeMode> {
  Q_OBJECT

 public:
  explicit ThemeModeNotifier(StorageService& storage, QObject* parent = nullptr);

  QCoro::Task<void> load();
  /// Switches at once, then stores the new word; a failed store keeps the switch for this run.
  QCoro::Task<void> toggle();

 private:
  StorageService& storage_;
};

}  // namespace tarnwick
