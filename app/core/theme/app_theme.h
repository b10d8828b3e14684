#pragma once

#include <QColor>
#include <QFont>
#include <optional>

namespace tarnwick {

/// Colours the screens use directly, the same in both themes.
namespace StateColors {
inline constexpr QRgb accentViolet = 0xFF7C3AED;
inline constexpr QRgb lightViolet = 0xFFA78BFA;
inline constexpr QRgb mutedGrey = 0xFF8896AB;
inline constexpr QRgb connectedGreen = 0xFF00C853;
inline constexpr QRgb busyOrange = 0xFFFF9800;
inline constexpr QRgb errorRed = 0xFFDC2626;
inline constexpr QRgb errorBoxFill = 0xFFFEF2F2;
inline constexpr QRgb errorBoxBorder = 0xFFFECACA;
}  // namespace StateColors

enum class Brightness { light, dark };

struct ColorScheme {
  Brightness brightness;
  QColor primary;
  QColor onPrimary;
  QColor secondary;
  QColor onSecondary;
  QColor error;
  QColor onError;
  QColor surface;
  QColor onSurface;
  QColor outline;
  QColor background;
  QColor onBackground;
};

/// One role of the text theme. Sizes and spacing are logical pixels; a value left out
/// stays the toolkit's.
struct TextStyle {
  int size;
  int weight;
  std::optional<qreal> letterSpacing;
  /// Line height as a multiple of the size, for texts of several lines.
  std::optional<qreal> height;
  QColor color;

  /// `base` (the platform's interface font) in this style's size, weight and spacing.
  QFont font(QFont base = QFont()) const;
};

struct TextTheme {
  TextStyle displayLarge;
  TextStyle displayMedium;
  TextStyle displaySmall;
  TextStyle headlineLarge;
  TextStyle headlineMedium;
  TextStyle titleLarge;
  TextStyle titleMedium;
  TextStyle titleSmall;
  TextStyle bodyLarge;
  TextStyle bodyMedium;
  TextStyle bodySmall;
  TextStyle labelLarge;
  TextStyle labelSmall;
};

struct Insets {
  int horizontal;
  int vertical;
};

struct Border {
  int width;
  QColor color;
};

/// Cards have no elevation.
struct CardStyle {
  QColor fill;
  int radius;
  Border border;
};

/// Buttons have no elevation and are as wide as their space allows.
struct FilledButtonStyle {
  QColor fill;
  QColor label;
  Insets padding;
  int radius;
  int minHeight;
  TextStyle labelText;
};

struct OutlinedButtonStyle {
  QColor label;
  Insets padding;
  int radius;
  int minHeight;
  Border border;
  TextStyle labelText;
};

struct TextFieldStyle {
  QColor fill;
  Insets padding;
  int hintSize;
  QColor hint;
  int radius;
  Border border;
  Border focusedBorder;
};

struct DividerStyle {
  int thickness;
  QColor color;
};

/// Transient messages float above the content.
struct SnackBarStyle {
  int radius;
  QColor fill;
  QColor text;
};

/// App bars are transparent, without elevation, with the title centred.
struct AppBarStyle {
  TextStyle title;
  QColor foreground;
};

/// Everything the widgets draw with in one of the two themes.
struct Theme {
  ColorScheme colorScheme;
  /// Behind all screens.
  QColor windowBackground;
  TextTheme textTheme;
  CardStyle card;
  FilledButtonStyle filledButton;
  OutlinedButtonStyle outlinedButton;
  TextFieldStyle textField;
  DividerStyle divider;
  SnackBarStyle snackBar;
  AppBarStyle appBar;
};

/// The app's two themes. Building one has no side effects.
class AppTheme {
 public:
  static Theme light();
  static Theme dark();

 private:
  static TextTheme buildTextTheme(Brightness brightness);
};

}  // namespace tarnwick
