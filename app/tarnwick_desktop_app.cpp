#include "tarnwick_desktop_app.h"

#include <QApplication>

#include "core/theme/cross_fade.h"

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

Theme themeFor(ThemeMode mode) {
  return mode == ThemeMode::dark ? AppTheme::dark() : AppTheme::light();
}

TarnwickDesktopApp::TarnwickDesktopApp(ThemeModeNotifier& themeMode, QWidget* parent)
    : QWidget(parent),
      themeMode_(themeMode),
      style_(new ThemeStyle(themeFor(themeMode.state()))),
      screens_(new QStackedLayout(this)) {
  setObjectName(u"tarnwickDesktopApp"_s);
  setAutoFillBackground(true);
  QApplication::setStyle(style_);
  style_->apply(style_->theme());

  // Until the service gate arrives, the first screen is an empty page.
  auto* serviceGate = new QWidget(this);
  serviceGate->setObjectName(u"serviceGate"_s);
  screens_->addWidget(serviceGate);

  connect(&themeMode_, &ThemeModeNotifier::stateChanged, this,
          &TarnwickDesktopApp::followThemeMode);
}

void TarnwickDesktopApp::followThemeMode() {
  if (style_ == nullptr) return;
  if (isVisible()) new CrossFade(grab(), kThemeChangeDuration, this);
  style_->apply(themeFor(themeMode_.state()));
}

}  // namespace tarnwick
