#pragma once

#include <QPointer>
#include <QStackedLayout>
#include <QWidget>
#include <chrono>

#include "core/theme/app_theme.h"
#include "core/theme/theme_style.h"
#include "providers/providers.h"

namespace tarnwick {

class HomeScreen;

/// The theme of a theme mode.
Theme themeFor(ThemeMode mode);

/// The root of the user interface and the app's one window. It makes the theme of the
/// current theme mode the whole app's and follows every change of the mode with a short
/// blend; its content is the first screen, which it hands the registry.
class TarnwickDesktopApp : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kThemeChangeDuration{200};

  explicit TarnwickDesktopApp(Providers& providers, QWidget* parent = nullptr);

 private:
  void followThemeMode();
  /// The home screen's two buttons open the import dialog and the settings panel over it.
  void openDialogsFrom(HomeScreen* home);

  Providers& providers_;
  // The application owns its style; it goes when another replaces it.
  QPointer<ThemeStyle> style_;
  QStackedLayout* screens_;
};

}  // namespace tarnwick
