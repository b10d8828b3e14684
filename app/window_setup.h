#pragma once

#include <QSize>
#include <QWidget>

namespace tarnwick {

inline constexpr QSize kWindowSize{420, 680};
inline constexpr QSize kWindowMinimumSize{380, 600};

/// Sets up what the whole application shares before its first window: its display
/// name, the toolkit's own language (US English; the app's texts come from its
/// catalogue) and the icon font.
void prepareApplication();

/// Brings `window` into its starting form, in this order: hidden title bar with the
/// window buttons kept, normal state (not full screen, maximised or minimised), starting
/// size, centred on its screen, minimum size (no maximum), title "Tarnwick VPN"; then
/// shows it as the active window and gives it the focus.
void prepareMainWindow(QWidget& window);

}  // namespace tarnwick
