/*
 * Installs a ThemeStyle built from the current theme mode as the application style, shows the
 * ServiceGate as content and wires the home screen's buttons to open dialogs. On each mode change,
 * a visible window is covered by a cross-fade while restyled.
 */
#include "tarnwick_desktop_app.h"

#include <QApplication>

#include "core/theme/cross_fade.h"
#include "screens/home_screen.h"
#include "screens/import_dialog.h"
#include "screens/settings_panel.h"
#include "service_gate.h"

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

Theme themeFor(ThemeMode mode) {
  return mode == ThemeMode::dark ? AppTheme::dark() : AppTheme::light();
}

TarnwickDesktopApp::TarnwickDesktopApp(Providers& providers, QWidget* parent)
    : QWidget(parent),
      providers_(providers),
      style_(new ThemeStyle(themeFor(providers.themeModeProvider().state()))),
      screens_(new QStackedLayout(this)) {
  setObjectName(u"tarnwickDesktopApp"_s);
  setAutoFillBackground(true);
  QApplication::setStyle(style_);
  style_->apply(style_->theme());

  auto* gate = new ServiceGate(providers_, this);
  screens_->addWidget(gate);
  // A registry that is ready already shows the home screen from the start.
  if (gate->homeScreen() != nullptr) openDialogsFrom(gate->homeScreen());
  // Later home screens arrive by signal; both paths end in openDialogsFrom.
  connect(gate, &ServiceGate::homeScreenShown, this, &TarnwickDesktopApp::openDialogsFrom);

  connect(&providers_.themeModeProvider(), &ThemeModeNotifier::stateChanged, this,
          &TarnwickDesktopApp::followThemeMode);
}

void TarnwickDesktopApp::openDialogsFrom(HomeScreen* home) {
  // Each dialog deletes itself when it closes, so every press opens a fresh one.
  connect(home, &HomeScreen::importRequested, home,
          [this, home] { (new ImportDialog(providers_, home))->open(); });
  connect(home, &HomeScreen::settingsRequested, home,
          [this, home] { (new SettingsPanel(providers_, home))->open(); });
}

void TarnwickDesktopApp::followThemeMode() {
  // A replaced style has been deleted, leaving nothing to restyle.
  if (style_ == nullptr) return;
  // The grab comes before the new theme applies, so the fade starts from the old look; a hidden
  // window skips it.
  if (isVisible()) new CrossFade(grab(), kThemeChangeDuration, this);
  style_->apply(themeFor(providers_.themeModeProvider().state()));
}

}  // namespace tarnwick
