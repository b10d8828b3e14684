/*
 * Turns a Theme into what Qt widgets draw with: an application palette, one application style
 * sheet and per-widget fonts. Widgets are tagged with string properties naming a component or text
 * role. The style sheet selects on those property values, and polish reads them back to set fonts,
 * size policies and divider heights. The name arrays are indexed by the enums' ordinal values, so
 * their order must match the enum declarations.
 */
#include "core/theme/theme_style.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <optional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

namespace {

// setComponentRole and setTextRole write these property names, and roleOf reads them; the
// style-sheet selectors spell the same names inside their strings.
constexpr const char* kComponentRoleProperty = "componentRole";
constexpr const char* kTextRoleProperty = "textRole";

// Indexed by ComponentRole's ordinal, so the order must follow the enum's declaration: card is 0,
// appBarTitle is 6.
constexpr std::array kComponentRoleNames{
    "card", "filledButton", "outlinedButton", "divider", "snackBar", "appBar", "appBarTitle",
};

// Indexed by TextRole's ordinal and used as the textRole property values, so the order follows the
// enum: displayLarge is 0, labelSmall is 12.
constexpr std::array kTextRoleNames{
    "displayLarge", "displayMedium", "displaySmall", "headlineLarge", "headlineMedium",
    "titleLarge",   "titleMedium",   "titleSmall",   "bodyLarge",     "bodyMedium",
    "bodySmall",    "labelLarge",    "labelSmall",
};

// Every TextRole in declaration order, so that textRules can emit one rule per role; the assertion
// below ties its length to the names array.
constexpr std::array kTextRoles{
    TextRole::displayLarge,  TextRole::displayMedium,  TextRole::displaySmall,
    TextRole::headlineLarge, TextRole::headlineMedium, TextRole::titleLarge,
    TextRole::titleMedium,   TextRole::titleSmall,     TextRole::bodyLarge,
    TextRole::bodyMedium,    TextRole::bodySmall,      TextRole::labelLarge,
    TextRole::labelSmall,
};
static_assert(kTextRoles.size() == kTextRoleNames.size());

QString nameOf(ComponentRole role) {
  // std::array::at throws std::out_of_range on an ordinal past the end instead of reading beyond
  // the array.
  return QString::fromLatin1(kComponentRoleNames.at(static_cast<std::size_t>(role)));
}

QString nameOf(TextRole role) {
  return QString::fromLatin1(kTextRoleNames.at(static_cast<std::size_t>(role)));
}

// The reverse of nameOf: it returns the role whose name sits at the matching index, so
// "titleSmall" at index 7 gives TextRole::titleSmall. A missing or unknown property matches no
// name and gives nullopt.
template <typename Role, std::size_t N>
std::optional<Role> roleOf(const QWidget& widget, const char* property,
                           const std::array<const char*, N>& names) {
  const QString name = widget.property(property).toString();
  for (std::size_t i = 0; i < N; ++i) {
    if (name == QLatin1String(names[i])) return static_cast<Role>(i);
  }
  return std::nullopt;
}

/// #AARRGGBB, which style sheets read as QColor does.
QString css(const QColor& color) {
  return color.name(QColor::HexArgb);
}

// The colour is taken by value, so the caller's colour keeps its alpha. For example, alpha 0.38 on
// an opaque colour gives an alpha byte of about 97 (0.38 × 255).
QString withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(alpha);
  return css(color);
}

QString px(int value) {
  return QString::number(value) + u"px"_s;
}

/// Padding that, with a border of `borderWidth`, puts the content `insets` from the edge,
/// so that a thicker border on focus does not move the content.
QString paddingInside(Insets insets, int borderWidth) {
  // Example: insets of 12 vertical and 24 horizontal with a 2px border give "10px 22px", so border
  // plus padding stays 12 and 24.
  return px(insets.vertical - borderWidth) + u' ' + px(insets.horizontal - borderWidth);
}

/// Style sheets count a minimum height without padding and border.
QString minContentHeight(int minHeight, Insets insets) {
  // Example: minHeight 40 with a 12px vertical inset gives "16px". The padding and border add the
  // 24 back, because paddingInside has already taken the border out of the padding.
  return px(minHeight - 2 * insets.vertical);
}

// Builds five rules on one selector: base, hover (fill 10% lighter), pressed (fill 15% darker),
// focus and disabled (fill and label faded). Focus changes only the border colour, so the base
// rule's padding still fits.
QString filledButtonRules(const Theme& theme) {
  const FilledButtonStyle& b = theme.filledButton;
  // A transparent border of the focus ring's width keeps the size the same on focus.
  constexpr int ring = 2;
  const QString selector = u"QPushButton[componentRole=\"filledButton\"]"_s;
  return selector + u" { background-color: "_s + css(b.fill) + u"; color: "_s + css(b.label) +
         u"; border: "_s + px(ring) + u" solid transparent; border-radius: "_s + px(b.radius) +
         u"; padding: "_s + paddingInside(b.padding, ring) + u"; min-height: "_s +
         minContentHeight(b.minHeight, b.padding) + u"; }\n"_s +  //
         selector + u":hover { background-color: "_s + css(b.fill.lighter(110)) + u"; }\n"_s +
         selector + u":pressed { background-color: "_s + css(b.fill.darker(115)) + u"; }\n"_s +
         selector + u":focus { border-color: "_s + css(theme.colorScheme.secondary) +
         u"; }\n"_s +  //
         selector + u":disabled { background-color: "_s + withAlpha(b.fill, 0.6) + u"; color: "_s +
         withAlpha(b.label, 0.8) + u"; }\n"_s;
}

// Unlike the filled button, focus replaces the whole border with a 2px primary one, so the focus
// rule recomputes the padding for that width. With a 1px border and a 12px inset, the padding goes
// from 11px to 10px and the content stays put. Hover and pressed tint the background with the
// label colour at 8% and 16% alpha.
QString outlinedButtonRules(const Theme& theme) {
  const OutlinedButtonStyle& b = theme.outlinedButton;
  const QString selector = u"QPushButton[componentRole=\"outlinedButton\"]"_s;
  return selector + u" { background-color: transparent; color: "_s + css(b.label) +
         u"; border: "_s + px(b.border.width) + u" solid "_s + css(b.border.color) +
         u"; border-radius: "_s + px(b.radius) + u"; padding: "_s +
         paddingInside(b.padding, b.border.width) + u"; min-height: "_s +
         minContentHeight(b.minHeight, b.padding) + u"; }\n"_s +  //
         selector + u":hover { background-color: "_s + withAlpha(b.label, 0.08) + u"; }\n"_s +
         selector + u":pressed { background-color: "_s + withAlpha(b.label, 0.16) + u"; }\n"_s +
         selector + u":focus { border: 2px solid "_s + css(theme.colorScheme.primary) +
         u"; padding: "_s + paddingInside(b.padding, 2) + u"; }\n"_s +  //
         selector + u":disabled { color: "_s + withAlpha(b.label, 0.38) + u"; }\n"_s;
}

// Focus swaps in focusedBorder and recomputes the padding from its width, for the same reason as
// the outlined button. Selection colours come from the scheme's primary pair.
QString textFieldRules(const Theme& theme) {
  const TextFieldStyle& f = theme.textField;
  // No text colour here: the palette gives it, and a colour in the sheet would replace
  // the palette's placeholder colour with a faded text colour.
  return u"QLineEdit { background-color: "_s + css(f.fill) + u"; border: "_s + px(f.border.width) +
         u" solid "_s + css(f.border.color) + u"; border-radius: "_s + px(f.radius) +
         u"; padding: "_s + paddingInside(f.padding, f.border.width) +
         u"; selection-background-color: "_s + css(theme.colorScheme.primary) +
         u"; selection-color: "_s + css(theme.colorScheme.onPrimary) + u"; }\n"_s +
         u"QLineEdit:focus { border: "_s + px(f.focusedBorder.width) + u" solid "_s +
         css(f.focusedBorder.color) + u"; padding: "_s +
         paddingInside(f.padding, f.focusedBorder.width) + u"; }\n"_s;
}

// Cards, snack bars and app bars are matched on any widget class (*), which is why plain widgets
// need the WA_StyledBackground that setComponentRole sets. Dividers match only QFrame. The snack
// bar's colour also covers its QLabel children. The app bar stays transparent, while its tool
// buttons and the title label take the foreground colour. QToolTip needs no role, so its rule
// styles every tooltip.
QString surfaceRules(const Theme& theme) {
  const CardStyle& card = theme.card;
  const SnackBarStyle& snack = theme.snackBar;
  const QString snackBar = u"*[componentRole=\"snackBar\"]"_s;
  const QString appBar = u"*[componentRole=\"appBar\"]"_s;
  return u"*[componentRole=\"card\"] { background-color: "_s + css(card.fill) + u"; border: "_s +
         px(card.border.width) + u" solid "_s + css(card.border.color) + u"; border-radius: "_s +
         px(card.radius) + u"; }\n"_s +
         u"QFrame[componentRole=\"divider\"] { background-color: "_s + css(theme.divider.color) +
         u"; border: none; }\n"_s +  //
         snackBar + u" { background-color: "_s + css(snack.fill) + u"; border-radius: "_s +
         px(snack.radius) + u"; padding: 14px 16px; }\n"_s +  //
         snackBar + u", "_s + snackBar + u" QLabel { color: "_s + css(snack.text) + u"; }\n"_s +
         appBar + u" { background-color: transparent; border: none; }\n"_s +  //
         appBar + u" QToolButton, QLabel[componentRole=\"appBarTitle\"] { color: "_s +
         css(theme.appBar.foreground) + u"; background-color: transparent; border: none; }\n"_s +
         u"QToolTip { color: "_s + css(theme.colorScheme.onSurface) + u"; background-color: "_s +
         css(theme.colorScheme.surface) + u"; border: 1px solid "_s +
         css(theme.colorScheme.outline) + u"; }\n"_s;
}

// Emits one colour rule per text role, such as *[textRole="bodyMedium"] { color: … }. Fonts for
// these roles are set in polish, not here.
QString textRules(const Theme& theme) {
  QString rules;
  for (const TextRole role : kTextRoles) {
    rules += u"*[textRole=\""_s + nameOf(role) + u"\"] { color: "_s +
             css(textStyleOf(theme.textTheme, role).color) + u"; }\n"_s;
  }
  return rules;
}

// Expanding horizontally and fixed vertically: a button fills its layout's width while keeping its
// height hint.
void makeAsWideAsAllowed(QWidget& widget) {
  widget.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace

void setComponentRole(QWidget& widget, ComponentRole role) {
  // The stored value is the role's name, which both the sheet's selectors and polish match
  // against.
  widget.setProperty(kComponentRoleProperty, nameOf(role));
  // A plain widget paints no style-sheet background without this.
  widget.setAttribute(Qt::WA_StyledBackground);
}

void setTextRole(QWidget& widget, TextRole role) {
  // Sets only the property. The colour comes from textRules and the font from polish, so an
  // already polished widget keeps its old font until it is polished again.
  widget.setProperty(kTextRoleProperty, nameOf(role));
}

// Each role maps to the member of the same name. The return after the switch is reached only by a
// value outside the enumerators, such as one cast from an integer, and falls back to bodyMedium.
const TextStyle& textStyleOf(const TextTheme& textTheme, TextRole role) {
  switch (role) {
    case TextRole::displayLarge:
      return textTheme.displayLarge;
    case TextRole::displayMedium:
      return textTheme.displayMedium;
    case TextRole::displaySmall:
      return textTheme.displaySmall;
    case TextRole::headlineLarge:
      return textTheme.headlineLarge;
    case TextRole::headlineMedium:
      return textTheme.headlineMedium;
    case TextRole::titleLarge:
      return textTheme.titleLarge;
    case TextRole::titleMedium:
      return textTheme.titleMedium;
    case TextRole::titleSmall:
      return textTheme.titleSmall;
    case TextRole::bodyLarge:
      return textTheme.bodyLarge;
    case TextRole::bodyMedium:
      return textTheme.bodyMedium;
    case TextRole::bodySmall:
      return textTheme.bodySmall;
    case TextRole::labelLarge:
      return textTheme.labelLarge;
    case TextRole::labelSmall:
      return textTheme.labelSmall;
  }
  return textTheme.bodyMedium;
}

// Only stores the theme; nothing reaches the widgets until apply.
ThemeStyle::ThemeStyle(Theme theme) : theme_(std::move(theme)) {}

void ThemeStyle::apply(Theme theme) {
  // Stored before the sheet is set, because setting the sheet repolishes the widgets and polish
  // reads theme_ for the fonts.
  theme_ = std::move(theme);
  QApplication::setPalette(paletteOf(theme_));
  // Setting the sheet polishes every widget again, which brings the fonts along.
  qApp->setStyleSheet(styleSheetOf(theme_));
}

int ThemeStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
  // U+2022 is the bullet; its character code is returned as the hint's int value.
  if (hint == SH_LineEdit_PasswordCharacter) return u'\u2022';
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void ThemeStyle::polish(QWidget* widget) {
  // Fonts are applied in this order: text role, then the line-edit pixel size, then component
  // role. A later step overrides an earlier one, so a QLineEdit with a textRole keeps that role's
  // font but takes the text field's hintSize.
  QProxyStyle::polish(widget);
  if (const auto role = roleOf<TextRole>(*widget, kTextRoleProperty, kTextRoleNames)) {
    widget->setFont(textStyleOf(theme_.textTheme, *role).font(widget->font()));
  }
  if (auto* field = qobject_cast<QLineEdit*>(widget)) {
    QFont font = field->font();
    font.setPixelSize(theme_.textField.hintSize);
    field->setFont(font);
  }
  const auto role = roleOf<ComponentRole>(*widget, kComponentRoleProperty, kComponentRoleNames);
  // A widget with no componentRole, or an unknown one, stops here.
  if (!role) return;
  switch (*role) {
    case ComponentRole::filledButton:
      widget->setFont(theme_.filledButton.labelText.font(widget->font()));
      makeAsWideAsAllowed(*widget);
      break;
    case ComponentRole::outlinedButton:
      widget->setFont(theme_.outlinedButton.labelText.font(widget->font()));
      makeAsWideAsAllowed(*widget);
      break;
    case ComponentRole::appBarTitle:
      widget->setFont(theme_.appBar.title.font(widget->font()));
      if (auto* label = qobject_cast<QLabel*>(widget)) label->setAlignment(Qt::AlignCenter);
      break;
    case ComponentRole::divider:
      if (auto* frame = qobject_cast<QFrame*>(widget)) frame->setFrameShape(QFrame::NoFrame);
      // The height is the divider's thickness; the sheet's background colour paints the line,
      // since NoFrame removes the frame's own drawing.
      widget->setFixedHeight(theme_.divider.thickness);
      break;
    // These take everything from the style sheet.
    case ComponentRole::card:
    case ComponentRole::snackBar:
    case ComponentRole::appBar:
      break;
  }
}

// Every role set here applies to all colour groups. The loop below then overrides only the
// Disabled group for the three text roles. The bevel roles Midlight, Mid and Dark all take the
// outline colour.
QPalette ThemeStyle::paletteOf(const Theme& theme) {
  const ColorScheme& scheme = theme.colorScheme;
  QPalette palette;
  palette.setColor(QPalette::Window, theme.windowBackground);
  palette.setColor(QPalette::WindowText, scheme.onSurface);
  palette.setColor(QPalette::Base, scheme.surface);
  palette.setColor(QPalette::AlternateBase, theme.windowBackground);
  palette.setColor(QPalette::Text, scheme.onSurface);
  palette.setColor(QPalette::Button, scheme.surface);
  palette.setColor(QPalette::ButtonText, scheme.onSurface);
  palette.setColor(QPalette::BrightText, scheme.onError);
  palette.setColor(QPalette::Highlight, scheme.primary);
  palette.setColor(QPalette::HighlightedText, scheme.onPrimary);
  palette.setColor(QPalette::Link, scheme.primary);
  palette.setColor(QPalette::LinkVisited, scheme.primary);
  palette.setColor(QPalette::PlaceholderText, theme.textField.hint);
  palette.setColor(QPalette::ToolTipBase, scheme.surface);
  palette.setColor(QPalette::ToolTipText, scheme.onSurface);
  palette.setColor(QPalette::Light, scheme.surface);
  palette.setColor(QPalette::Midlight, scheme.outline);
  palette.setColor(QPalette::Mid, scheme.outline);
  palette.setColor(QPalette::Dark, scheme.outline);
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    // A faded copy is used, so onSurface stays opaque in the active and inactive groups set above.
    QColor faded = scheme.onSurface;
    faded.setAlphaF(0.38);
    palette.setColor(QPalette::Disabled, role, faded);
  }
  return palette;
}

QString ThemeStyle::styleSheetOf(const Theme& theme) {
  // The parts are joined in a fixed order; among rules of equal specificity, a later rule wins.
  return filledButtonRules(theme) + outlinedButtonRules(theme) + textFieldRules(theme) +
         surfaceRules(theme) + textRules(theme);
}

}  // namespace tarnwick
