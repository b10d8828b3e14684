#include "platform/window_chrome.h"

#import <AppKit/AppKit.h>

namespace tarnwick {

void hideTitleBarKeepingButtons(QWidget& window) {
  // Qt recomputes the window's style mask from its flags; this flag makes its
  // recomputation keep the full-size content view and the transparent title bar.
  window.setWindowFlag(Qt::NoTitleBarBackgroundHint);
  // winId() creates the native window if it does not exist yet; Qt's id is its NSView.
  NSView* view = reinterpret_cast<NSView*>(window.winId());
  NSWindow* nativeWindow = view.window;
  if (nativeWindow == nil) return;
  nativeWindow.styleMask |= NSWindowStyleMaskFullSizeContentView;
  nativeWindow.titlebarAppearsTransparent = YES;
  nativeWindow.titleVisibility = NSWindowTitleHidden;
}

}  // namespace tarnwick
