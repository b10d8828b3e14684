#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

#include "services/storage_service.h"

namespace tarnwick {

/// Holds the interface language as a bare language code ("ja", "en", "zh"). A code the
/// catalogue does not know is kept all the same. Loading starts on creation; until it
/// finishes the language is "ja".
class LocaleNotifier : public QObject {
  Q_OBJECT

 public:
  explicit LocaleNotifier(StorageService& storage, QObject* parent = nullptr);

  const QString& state() const { return languageCode_; }

  QCoro::Task<void> load();
  /// Switches at once, then stores the code; a failed store keeps the switch for this run.
  QCoro::Task<void> setLocale(QString code);

 signals:
  void stateChanged();

 private:
  void setState(QString languageCode);

  StorageService& storage_;
  QString languageCode_ = QStringLiteral("ja");
};

}  // namespace tarnwick
