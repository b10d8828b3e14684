/*
 * Holds the interface language: it loads the stored code in the background on creation, and each
 * new code is switched to before it is stored.
 */
#include "providers/locale_notifier.h"

#include <QPointer>
#include <utility>

#include "core/fire_and_forget.h"

namespace tarnwick {

LocaleNotifier::LocaleNotifier(StorageService& storage, QObject* parent)
    : StateHolder(QStringLiteral("ja"), parent), storage_(storage) {
  fireAndForget(load());
}

QCoro::Task<void> LocaleNotifier::load() {
  const QPointer<LocaleNotifier> self(this);
  QString loaded = co_await storage_.loadLocale();
  // A notifier destroyed during the load is left untouched.
  if (self) setState(std::move(loaded));
}

QCoro::Task<void> LocaleNotifier::setLocale(QString code) {
  setState(code);
  co_await storage_.saveLocale(std::move(code));
}

}  // namespace tarnwick
