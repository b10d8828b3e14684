#pragma once

#include <QWidget>

namespace tarnwick {

/// Lets the content of `window` reach up to its top edge with no system title bar,
/// keeping the system's window buttons at the top left. Where the platform cannot do
/// that, the system's own decorations stay.
void hideTitleBarKeepingButtons(QWidget& window);

}  // namespace tarnwick
