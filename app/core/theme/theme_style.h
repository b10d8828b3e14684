#pragma once

#include <QPalette>
#include <QProxyStyle>
#include <QString>
#include <QWidget>

#include "core/theme/app_theme.h"

namespace tarnwick {

/// The components the theme styles; a widget takes on one with `setComponentRole`.
enum class ComponentRole {
  card,
  filledButton,
  outlinedButton,
  divider,
  snackBar,
  appBar,
  appBarTitle,
};

enum class TextRole {
  displayLarge,
  displayMedium,
  displaySmall,
  headlineLarge,
  headlineMedium,
  titleLarge,
  titleMedium,
  titleSmall,
  bodyLarge,
  bodyMedium,
  bodySmall,
  labelLarge,
  labelSmall,
};

/// Gives `widget` the look of `role` in whichever theme is applied. Call it before the
/// widget is first shown.
void setComponentRole(QWidget& widget, ComponentRole role);
void setTextRole(QWidget& widget, TextRole role);

const TextStyle& textStyleOf(const TextTheme& textTheme, TextRole role);

/// The one place where a Theme reaches the widgets: the palette and a style sheet give
/// every colour, border and spacing, and `polish` gives the fonts, since letter spacing
/// is beyond style sheets. Text fields are styled without a role.
class ThemeStyle : public QProxyStyle {
 public:
  explicit ThemeStyle(Theme theme);

  const Theme& theme() const { return theme_; }

  /// Makes `theme` the look of every widget of the app, open dialogs included. The style
  /// must be the application's (QApplication::setStyle).
  void apply(Theme theme);

  void polish(QWidget* widget) override;
  using QProxyStyle::polish;
  /// Password fields show every character as "•", whatever the platform's own choice.
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;

  static QPalette paletteOf(const Theme& theme);
  static QString styleSheetOf(const Theme& theme);

 private:
  Theme theme_;
};

}  // namespace tarnwick
