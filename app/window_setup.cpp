#include "window_setup.h"

#include <QRect>
#include <QScreen>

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
