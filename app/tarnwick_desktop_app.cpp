#include "tarnwick_desktop_app.h"

#include <QApplication>

#include "core/theme/cross_fade.h"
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

  screens_->addWidget(new ServiceGate(providers_, this));

  connect(&providers_.themeModeProvider(), &ThemeModeNotifier::stateChanged, this,
          &TarnwickDesktopApp::followThemeMode);
}

void TarnwickDesktopApp::followThemeMode() {
  if (style_ == nullptr) return;
  if (isVisible()) new CrossFade(grab(), kThemeChangeDuration, this);
  style_->apply(themeFor(providers_.themeModeProvider().state()));
}

}  // namespace tarnwick
