#pragma once

#include <QChar>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <optional>

namespace tarnwick {

/// Code points of the Material Icons font that the screens draw.
namespace Icon {
inline constexpr char16_t shield = 0xE9E0;
inline constexpr char16_t speed = 0xE9E4;
inline constexpr char16_t lockOutline = 0xE899;
inline constexpr char16_t touchApp = 0xE913;
inline constexpr char16_t settings = 0xE8B8;
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t lightMode = 0xE518;
inline constexpr char16_t darkMode = 0xE51C;
inline constexpr char16_t powerSettingsNew = 0xE8AC;
inline constexpr char16_t warningAmber = 0xF083;
inline constexpr char16_t timer = 0xE425;
inline constexpr char16_t fileDownload = 0xE2C4;
inline constexpr char16_t mailOutline = 0xE0E1;
inline constexpr char16_t vpnKey = 0xE0DA;
inline constexpr char16_t language = 0xE894;
inline constexpr char16_t deleteOutline = 0xE92E;
inline constexpr char16_t deleteForever = 0xE92B;
}  // namespace Icon

/// Registers the icon font embedded in the app's resources; false when it cannot be read.
bool loadIconFont();

/// The icon font at `pixelSize`; draw an icon as the text of its code point.
QFont iconFont(int pixelSize);

/// An icon of the icon font, sharp at every size and pixel ratio. Without a colour it
/// takes the text colour of the application's palette when it is drawn, so it follows
/// the theme.
QIcon glyphIcon(char16_t codePoint, std::optional<QColor> color = std::nullopt);

}  // namespace tarnwick
