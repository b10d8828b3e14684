#include "window_setup.h"

#include <QGuiApplication>
#include <QLocale>
#include <QRect>
#include <QScreen>

#include "core/app_log.h"
#include "core/theme/icon_font.h"
#include "platform/window_chrome.h"

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

namespace {

// The content is centred: the system's frame, where there is one, is not known before
// the window is shown, and the hidden title bar leaves none.
void centreOnScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) return;
  QRect content(QPoint(), window.size());
  content.moveCenter(screen->availableGeometry().center());
  window.setGeometry(content);
}

}  // namespace

void prepareApplication() {
  QGuiApplication::setApplicationDisplayName(u"Tarnwick VPN"_s);
  // The toolkit's own texts and formats stay US English; the app's texts come from its
  // catalogue in the user's chosen language.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Without the font the icons show as boxes; the app still works, so it only says so.
  if (!loadIconFont()) appLog(u"[App] Icon font missing from the resources"_s);
}

void prepareMainWindow(QWidget& window) {
  hideTitleBarKeepingButtons(window);
  window.setWindowState(Qt::WindowNoState);
  window.resize(kWindowSize);
  centreOnScreen(window);
  window.setMinimumSize(kWindowMinimumSize);
  window.setWindowTitle(u"Tarnwick VPN"_s);

  window.show();
  window.raise();
  window.activateWindow();
  window.setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace tarnwick
