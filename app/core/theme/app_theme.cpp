/*
 * Assembles the app's light and dark Theme values from one shared builder. Each brightness
 * supplies a Shades record of the colours that differ, plus a text theme whose roles use a main or
 * a secondary text colour. build combines these with the violet accent and with the sizes, radii
 * and paddings common to both themes. TextStyle::font turns a role into a QFont. Each call
 * computes a fresh value, with no shared state.
 */
#include "core/theme/app_theme.h"

namespace tarnwick {

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;

/// The values that differ between the two themes.
struct Shades {
  Brightness brightness;
  QRgb onError;
  QRgb surface;
  QRgb onSurface;
  QRgb outline;
  QRgb background;
  QRgb onBackground;
  QRgb windowBackground;
  QRgb outlinedLabel;
  QRgb hint;
  QRgb snackBarFill;
  QRgb snackBarText;
};

// The light theme's differing colours; outlinedLabel reuses the accent violet, while the dark
// theme uses the lighter violet.
constexpr Shades kLightShades{
    .brightness = Brightness::light,
    .onError = kWhite,
    .surface = kWhite,
    .onSurface = 0xFF1B2438,
    .outline = 0xFFE8ECF2,
    .background = kWhite,
    .onBackground = kBlack,
    .windowBackground = 0xFFFAFBFD,
    .outlinedLabel = StateColors::accentViolet,
    .hint = 0xFF8896AB,
    .snackBarFill = 0xFF0F0A1E,
    .snackBarText = kWhite,
};

// The dark counterpart; its snack bar fill and text equal its surface and onSurface colours.
constexpr Shades kDarkShades{
    .brightness = Brightness::dark,
    .onError = kBlack,
    .surface = 0xFF1E2740,
    .onSurface = 0xFFF8FAFF,
    .outline = 0xFF2D3748,
    .background = 0xFF121212,
    .onBackground = kWhite,
    .windowBackground = 0xFF0A0E1A,
    .outlinedLabel = StateColors::lightViolet,
    .hint = 0xFF78909C,
    .snackBarFill = 0xFF1E2740,
    .snackBarText = 0xFFF8FAFF,
};

// The QRgb constants carry alpha in the top byte, and fromRgba keeps it, whereas QColor(QRgb)
// would make the colour opaque.
QColor argb(QRgb value) {
  return QColor::fromRgba(value);
}

/// The main text colour of a brightness.
QRgb mainText(Brightness brightness) {
  // These equal kLightShades.onSurface and kDarkShades.onSurface, so body text matches surface
  // text; changing one without the other splits them.
  return brightness == Brightness::light ? 0xFF1B2438 : 0xFFF8FAFF;
}

QRgb secondaryText(Brightness brightness) {
  return brightness == Brightness::light ? 0xFF4A5568 : 0xFFB0BEC5;
}

// Pairs the varying shades with a text theme of the same brightness; primary, secondary, error and
// every on-colour except onError stay identical in both themes.
Theme build(const Shades& shades, const TextTheme& textTheme) {
  const QColor violet = argb(StateColors::accentViolet);
  // One border shared by cards, the outlined button and the unfocused text field, so all three
  // keep the same width and shade.
  const Border outlineBorder{1, argb(shades.outline)};
  const Insets buttonPadding{24, 16};
  // The filled button's label colour and style are fixed white in both themes, while the outlined
  // button's come from the shades and the text theme.
  return Theme{
      .colorScheme =
          {
              .brightness = shades.brightness,
              .primary = violet,
              .onPrimary = argb(kWhite),
              .secondary = argb(StateColors::lightViolet),
              .onSecondary = argb(kBlack),
              .error = argb(StateColors::errorRed),
              .onError = argb(shades.onError),
              .surface = argb(shades.surface),
              .onSurface = argb(shades.onSurface),
              .outline = argb(shades.outline),
              .background = argb(shades.background),
              .onBackground = argb(shades.onBackground),
          },
      .windowBackground = argb(shades.windowBackground),
      .textTheme = textTheme,
      .card = {.fill = argb(shades.surface), .radius = 16, .border = outlineBorder},
      .filledButton =
          {
              .fill = violet,
              .label = argb(kWhite),
              .padding = buttonPadding,
              .radius = 12,
              .minHeight = 52,
              .labelText =
                  {.size = 16, .weight = 600, .letterSpacing = -0.2, .color = argb(kWhite)},
          },
      // Without a label style of its own the button takes the theme's label role.
      .outlinedButton =
          {
              .label = argb(shades.outlinedLabel),
              .padding = buttonPadding,
              .radius = 12,
              .minHeight = 52,
              .border = outlineBorder,
              .labelText = textTheme.labelLarge,
          },
      .textField =
          {
              .fill = argb(shades.surface),
              .padding = {16, 14},
              .hintSize = 15,
              .hint = argb(shades.hint),
              .radius = 12,
              .border = outlineBorder,
              .focusedBorder = {2, violet},
          },
      .divider = {.thickness = 1, .color = argb(shades.outline)},
      .snackBar = {.radius = 12,
                   .fill = argb(shades.snackBarFill),
                   .text = argb(shades.snackBarText)},
      .appBar = {.title = {.size = 18,
                           .weight = 600,
                           .letterSpacing = -0.3,
                           .color = argb(shades.onSurface)},
                 .foreground = argb(shades.onSurface)},
  };
}

}  // namespace

// Applies size, weight and, if set, letter spacing to a copy of base; height and color are not
// applied here.
QFont TextStyle::font(QFont base) const {
  base.setPixelSize(size);
  base.setWeight(static_cast<QFont::Weight>(weight));
  // Absolute spacing adds the value in pixels between letters; a role without spacing keeps the
  // spacing of base.
  if (letterSpacing) base.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
  return base;
}

Theme AppTheme::light() {
  return build(kLightShades, buildTextTheme(Brightness::light));
}

Theme AppTheme::dark() {
  return build(kDarkShades, buildTextTheme(Brightness::dark));
}

// Only titleSmall, bodyMedium, bodySmall and labelSmall take the secondary colour; every other
// role takes the main one.
TextTheme AppTheme::buildTextTheme(Brightness brightness) {
  const QColor m = argb(mainText(brightness));
  const QColor s = argb(secondaryText(brightness));
  const std::nullopt_t none = std::nullopt;
  // clang-format off
  return TextTheme{
      .displayLarge   = {48, 700, -1.0, 1.2,  m},
      .displayMedium  = {32, 700, -0.5, 1.25, m},
      .displaySmall   = {28, 600, -0.4, 1.3,  m},
      .headlineLarge  = {24, 600, -0.3, 1.3,  m},
      .headlineMedium = {20, 600, -0.2, 1.35, m},
      .titleLarge     = {18, 600, -0.2, none, m},
      .titleMedium    = {16, 500, none, none, m},
      .titleSmall     = {14, 500, none, none, s},
      .bodyLarge      = {16, 400, none, 1.7,  m},
      .bodyMedium     = {15, 400, none, 1.7,  s},
      .bodySmall      = {13, 400, none, 1.6,  s},
      .labelLarge     = {15, 600, 0.3,  none, m},
      .labelSmall     = {12, 500, 0.5,  none, s},
  };
  // clang-format on
}

}  // namespace tarnwick
