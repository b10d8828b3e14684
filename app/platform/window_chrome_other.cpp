/*
 * Leaves the window's system decorations as they are on this platform.
 */
#include "platform/window_chrome.h"

namespace tarnwick {

void hideTitleBarKeepingButtons(QWidget&) {}

}  // namespace tarnwick
