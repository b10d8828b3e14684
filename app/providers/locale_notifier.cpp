#include "providers/locale_notifier.h"

#include <QPointer>
#include <utility>

namespace tarnwick {

LocaleNotifier::LocaleNotifier(StorageService& storage, QObject* parent)
    : QObject(parent), storage_(storage) {
  load();
}

QCoro::Task<void> LocaleNotifier::load() {
  const QPointer<LocaleNotifier> self(this);
  QString loaded = co_await storage_.loadLocale();
  if (self) setState(std::move(loaded));
}

QCoro::Task<void> LocaleNotifier::setLocale(QString code) {
  setState(code);
  co_await storage_.saveLocale(std::move(code));
}

void LocaleNotifier::setState(QString languageCode) {
  languageCode_ = std::move(languageCode);
  emit stateChanged();
}

}  // namespace tarnwick
