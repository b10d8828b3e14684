#import <AppKit/AppKit.h>

#include "platform/window_chrome.h"

namespace tarnwick {

void hideTitleBarKeepingButtons(QWidget& window) {
  // Qt keeps these in the window's style mask whenever it recomputes it: the content
  // reaches under the title bar, which draws no background of its own, and the window
  // buttons stay. Set before the native window exists, so it is made with them.
  window.setWindowFlag(Qt::ExpandedClientAreaHint);
  window.setWindowFlag(Qt::NoTitleBarBackgroundHint);
  // Qt leaves the title's text to AppKit. winId() creates the native window; Qt's id
  // is its NSView.
  NSView* view = reinterpret_cast<NSView*>(window.winId());
  if (NSWindow* nativeWindow = view.window) nativeWindow.titleVisibility = NSWindowTitleHidden;
}

}  // namespace tarnwick
