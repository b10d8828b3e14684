/*
 * Starts with the light theme and reads the stored word in the background, turning dark only if it
 * is "dark". toggle flips the theme at once and then stores the new word.
 */
#include "providers/theme_mode_notifier.h"

#include <QPointer>

#include "core/fire_and_forget.h"

namespace tarnwick {

ThemeModeNotifier::ThemeModeNotifier(StorageService& storage, QObject* parent)
    : StateHolder(ThemeMode::light, parent), storage_(storage) {
  fireAndForget(load());
}

QCoro::Task<void> ThemeModeNotifier::load() {
  // If the notifier is destroyed while the read is pending, the guard goes null and the late
  // result is dropped.
  const QPointer<ThemeModeNotifier> self(this);
  const QString word = co_await storage_.loadThemeMode();
  if (self) setState(word == u"dark" ? ThemeMode::dark : ThemeMode::light);
}

QCoro::Task<void> ThemeModeNotifier::toggle() {
  setState(state() == ThemeMode::light ? ThemeMode::dark : ThemeMode::light);
  co_await storage_.saveThemeMode(state() == ThemeMode::dark ? QStringLiteral("dark")
                                                             : QStringLiteral("light"));
}

}  // namespace tarnwick
