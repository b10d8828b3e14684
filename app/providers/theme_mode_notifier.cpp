#include "providers/theme_mode_notifier.h"

#include <QPointer>

namespace tarnwick {

ThemeModeNotifier::ThemeModeNotifier(StorageService& storage, QObject* parent)
    : QObject(parent), storage_(storage) {
  load();
}

QCoro::Task<void> ThemeModeNotifier::load() {
  const QPointer<ThemeModeNotifier> self(this);
  const QString word = co_await storage_.loadThemeMode();
  if (self) setState(word == u"dark" ? ThemeMode::dark : ThemeMode::light);
}

QCoro::Task<void> ThemeModeNotifier::toggle() {
  setState(mode_ == ThemeMode::light ? ThemeMode::dark : ThemeMode::light);
  co_await storage_.saveThemeMode(mode_ == ThemeMode::dark ? QStringLiteral("dark")
                                                           : QStringLiteral("light"));
}

void ThemeModeNotifier::setState(ThemeMode mode) {
  mode_ = mode;
  emit stateChanged();
}

}  // namespace tarnwick
