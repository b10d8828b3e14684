#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>

#include "services/storage_service.h"

namespace tarnwick {

enum class ThemeMode { light, dark };

/// Holds the light or dark theme. Loading starts on creation; until it finishes the
/// theme is light. Only the stored word "dark", exactly, means dark.
class ThemeModeNotifier : public QObject {
  Q_OBJECT

 public:
  explicit ThemeModeNotifier(StorageService& storage, QObject* parent = nullptr);

  ThemeMode state() const { return mode_; }

  QCoro::Task<void> load();
  /// Switches at once, then stores the new word; a failed store keeps the switch for this run.
  QCoro::Task<void> toggle();

 signals:
  void stateChanged();

 private:
  void setState(ThemeMode mode);

  StorageService& storage_;
  ThemeMode mode_ = ThemeMode::light;
};

}  // namespace tarnwick
