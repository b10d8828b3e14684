#pragma once

#include <QPointer>
#include <QStackedLayout>
#include <QWidget>
#include <chrono>

#include "core/theme/app_theme.h"
#include "core/theme/theme_style.h"
#include "providers/theme_mode_notifier.h"

namespace tarnwick {

/// The theme of a theme mode.
Theme themeFor(ThemeMode mode);

/// The root of the user interface and the app's one window. It makes the theme of the
/// current theme mode the whole app's and follows every change of the mode with a short
/// blend; its content is the first screen.
class TarnwickDesktopApp : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kThemeChangeDuration{200};

  explicit TarnwickDesktopApp(ThemeModeNotifier& themeMode, QWidget* parent = nullptr);

 private:
  void followThemeMode();

  ThemeModeNotifier& themeMode_;
  // The application owns its style; it goes when another replaces it.
  QPointer<ThemeStyle> style_;
  QStackedLayout* screens_;
};

}  // namespace tarnwick
