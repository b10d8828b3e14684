/*
 * Pins the light and dark themes to exact values and checks that those values reach the screen. A
 * table of colour getters with expected ARGB values, a table of text metrics and fixed component
 * sizes are compared against AppTheme::light() and AppTheme::dark(). Specimen lays out one of each
 * styled component so componentsDrawnInEachTheme can install a ThemeStyle, sample pixels and save
 * a screenshot. The last three tests build the main window over a StorageFixture. They check its
 * starting size and limits, the cross-fade widget that exists while the theme mode toggles, and
 * that a stored dark mode is applied before the window is shown.
 */
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <optional>

#include "core/theme/app_theme.h"
#include "core/theme/icon_font.h"
#include "core/theme/theme_style.h"
#include "providers/providers.h"
#include "storage_fixture.h"
#include "tarnwick_desktop_app.h"
#include "wait_for.h"
#include "window_setup.h"

using namespace Qt::Literals::StringLiterals;
using namespace tarnwick;

namespace {

// One row of the colour table: a label for failure messages, a getter into a Theme, and the
// expected value for each theme. Alpha is included because rgba() is compared whole.
struct ColourCase {
  const char* name;
  std::function<QColor(const Theme&)> colour;
  QRgb light;
  QRgb dark;
};

// clang-format off
const std::vector<ColourCase> kColours{
    {"primary", [](const Theme& t) { return t.colorScheme.primary; }, 0xFF7C3AED, 0xFF7C3AED},
    {"on primary", [](const Theme& t) { return t.colorScheme.onPrimary; }, 0xFFFFFFFF, 0xFFFFFFFF},
    {"secondary", [](const Theme& t) { return t.colorScheme.secondary; }, 0xFFA78BFA, 0xFFA78BFA},
    {"on secondary", [](const Theme& t) { return t.colorScheme.onSecondary; }, 0xFF000000, 0xFF000000},
    {"error", [](const Theme& t) { return t.colorScheme.error; }, 0xFFDC2626, 0xFFDC2626},
    {"on error", [](const Theme& t) { return t.colorScheme.onError; }, 0xFFFFFFFF, 0xFF000000},
    {"surface", [](const Theme& t) { return t.colorScheme.surface; }, 0xFFFFFFFF, 0xFF1E2740},
    {"on surface", [](const Theme& t) { return t.colorScheme.onSurface; }, 0xFF1B2438, 0xFFF8FAFF},
    {"outline", [](const Theme& t) { return t.colorScheme.outline; }, 0xFFE8ECF2, 0xFF2D3748},
    {"background", [](const Theme& t) { return t.colorScheme.background; }, 0xFFFFFFFF, 0xFF121212},
    {"on background", [](const Theme& t) { return t.colorScheme.onBackground; }, 0xFF000000, 0xFFFFFFFF},
    {"window background", [](const Theme& t) { return t.windowBackground; }, 0xFFFAFBFD, 0xFF0A0E1A},
    {"card fill", [](const Theme& t) { return t.card.fill; }, 0xFFFFFFFF, 0xFF1E2740},
    {"card border", [](const Theme& t) { return t.card.border.color; }, 0xFFE8ECF2, 0xFF2D3748},
    {"filled button fill", [](const Theme& t) { return t.filledButton.fill; }, 0xFF7C3AED, 0xFF7C3AED},
    {"filled button label", [](const Theme& t) { return t.filledButton.label; }, 0xFFFFFFFF, 0xFFFFFFFF},
    {"outlined button label", [](const Theme& t) { return t.outlinedButton.label; }, 0xFF7C3AED, 0xFFA78BFA},
    {"outlined button border", [](const Theme& t) { return t.outlinedButton.border.color; }, 0xFFE8ECF2, 0xFF2D3748},
    {"text field fill", [](const Theme& t) { return t.textField.fill; }, 0xFFFFFFFF, 0xFF1E2740},
    {"text field hint", [](const Theme& t) { return t.textField.hint; }, 0xFF8896AB, 0xFF78909C},
    {"text field border", [](const Theme& t) { return t.textField.border.color; }, 0xFFE8ECF2, 0xFF2D3748},
    {"text field focused border", [](const Theme& t) { return t.textField.focusedBorder.color; }, 0xFF7C3AED, 0xFF7C3AED},
    {"divider", [](const Theme& t) { return t.divider.color; }, 0xFFE8ECF2, 0xFF2D3748},
    {"snack bar fill", [](const Theme& t) { return t.snackBar.fill; }, 0xFF0F0A1E, 0xFF1E2740},
    {"snack bar text", [](const Theme& t) { return t.snackBar.text; }, 0xFFFFFFFF, 0xFFF8FAFF},
    {"app bar title", [](const Theme& t) { return t.appBar.title.color; }, 0xFF1B2438, 0xFFF8FAFF},
    {"app bar icons", [](const Theme& t) { return t.appBar.foreground; }, 0xFF1B2438, 0xFFF8FAFF},
    {"display large", [](const Theme& t) { return t.textTheme.displayLarge.color; }, 0xFF1B2438, 0xFFF8FAFF},
    {"display medium", [](const Theme& t) { return t.textTheme.displayMedium.color; }, 0xFF1B2438, 0xFFF8FAFF},
    {"display small", [](const Theme& t) { return t.textTheme.displaySmall.color; }, 0xFF1B2438, 0xFFF8FAFF},
    {"headline large", [](const Theme& t) { return t.textTheme.headlineLarge.color; }, 0xFF1B2438, 0xFFF8FAFF},
    {"headline medium", [](const Theme& t) { return t.textTheme.headlineMedium.color; }, 0xFF1B2438, 0xFFF8FAFF},
    {"title large", [](const Theme& t) { return t.textTheme.titleLarge.color; }, 0xFF1B2438, 0xFFF8FAFF},
    {"title medium", [](const Theme& t) { return t.textTheme.titleMedium.color; }, 0xFF1B2438, 0xFFF8FAFF},
    {"title small", [](const Theme& t) { return t.textTheme.titleSmall.color; }, 0xFF4A5568, 0xFFB0BEC5},
    {"body large", [](const Theme& t) { return t.textTheme.bodyLarge.color; }, 0xFF1B2438, 0xFFF8FAFF},
    {"body medium", [](const Theme& t) { return t.textTheme.bodyMedium.color; }, 0xFF4A5568, 0xFFB0BEC5},
    {"body small", [](const Theme& t) { return t.textTheme.bodySmall.color; }, 0xFF4A5568, 0xFFB0BEC5},
    {"label large", [](const Theme& t) { return t.textTheme.labelLarge.color; }, 0xFF1B2438, 0xFFF8FAFF},
    {"label small", [](const Theme& t) { return t.textTheme.labelSmall.color; }, 0xFF4A5568, 0xFFB0BEC5},
};
// clang-format on

/// Size, weight, letter spacing and line height; -1 where the style leaves it open.
using Metrics = std::tuple<int, int, qreal, qreal>;

// Turns an unset letter spacing or height into -1, so it matches the -1 entries in the expected
// table; for example titleMedium gives (16, 500, -1, -1).
Metrics metricsOf(const TextStyle& style) {
  return {style.size, style.weight, style.letterSpacing.value_or(-1), style.height.value_or(-1)};
}

/// Fonts keep letter spacing in 1/64 of a pixel.
bool spacingIs(const QFont& font, qreal expected) {
  // Also requires absolute spacing, because a percentage spacing of the same number would mean
  // something else. The tolerance is one 64th: if -0.4 came back as -26/64 = -0.40625, the
  // difference of 0.00625 would still pass.
  return font.letterSpacingType() == QFont::AbsoluteSpacing &&
         qAbs(font.letterSpacing() - expected) <= 1.0 / 64;
}

// Formats a colour as #AARRGGBB for failure messages.
QString hex(QRgb value) {
  return QColor::fromRgba(value).name(QColor::HexArgb);
}

/// One of each styled component, in a column like the screens' own.
class Specimen : public QWidget {
 public:
  // Builds a column of an icon, a headline, body text, a card holding texts and a divider, a text
  // field, a filled and an outlined button, and a snack bar label. The 24 px margins are why the
  // filled button is expected to be 48 px narrower than the widget.
  Specimen() {
    // Makes the widget paint its palette background, which the pixel check at (4, 4) compares with
    // the theme's window background.
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto* icon = new QLabel(QString(QChar(Icon::shield)), this);
    icon->setFont(iconFont(48));
    icon->setStyleSheet(u"color: #7C3AED"_s);
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    addText(column, u"Tarnwick VPN"_s, TextRole::headlineLarge);
    addText(column, u"Fast & Secure Shadowsocks VPN"_s, TextRole::bodyMedium);
    card = new QFrame(this);
    setComponentRole(*card, ComponentRole::card);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    addText(cardColumn, u"Server"_s, TextRole::titleSmall);
    addText(cardColumn, u"vpn.example.net"_s, TextRole::titleMedium);
    auto* divider = new QFrame(card);
    setComponentRole(*divider, ComponentRole::divider);
    cardColumn->addWidget(divider);
    addText(cardColumn, u"AES-256-CFB"_s, TextRole::labelSmall);
    column->addWidget(card);
    field = new QLineEdit(this);
    field->setPlaceholderText(u"Enter your registered email"_s);
    column->addWidget(field);
    filled = new QPushButton(u"Start Setup"_s, this);
    setComponentRole(*filled, ComponentRole::filledButton);
    column->addWidget(filled);
    outlined = new QPushButton(u"Delete Profile"_s, this);
    setComponentRole(*outlined, ComponentRole::outlinedButton);
    column->addWidget(outlined);
    auto* snack = new QLabel(u"Connection info fetched successfully"_s, this);
    setComponentRole(*snack, ComponentRole::snackBar);
    column->addWidget(snack);
    // The stretch takes the spare height, so the components keep their own heights instead of
    // sharing it.
    column->addStretch();
  }

  // Kept as members for the geometry, pixel and font checks in componentsDrawnInEachTheme.
  QFrame* card;
  QLineEdit* field;
  QPushButton* filled;
  QPushButton* outlined;

 private:
  // Each label's look comes from its text role under the installed style, not from a font set
  // here.
  void addText(QVBoxLayout* column, const QString& text, TextRole role) {
    auto* label = new QLabel(text, this);
    setTextRole(*label, role);
    column->addWidget(label);
  }
};

/// A registry whose preferences live in `fixture`.
ProviderOptions storedIn(StorageFixture& fixture) {
  // The lambda captures the fixture by reference, so the fixture must outlive every Providers
  // built from these options.
  return {.makeStorage = [&fixture] { return fixture.makeStorage(); }};
}

// Writes under a screenshots folder next to the test binary, creating the folder if needed.
QString screenshotPath(const QString& name) {
  QDir dir(QCoreApplication::applicationDirPath());
  dir.mkpath(u"screenshots"_s);
  return dir.filePath(u"screenshots/"_s + name + u".png"_s);
}

QRgb pixelAt(QWidget& widget, QPoint point) {
  // Scales the point because grab() returns an image at physical resolution; at a ratio of 2, (4,
  // 4) reads the image at (8, 8).
  return widget.grab().toImage().pixel(point * widget.devicePixelRatioF());
}

}  // namespace

class ThemeTest : public QObject {
  Q_OBJECT

 private slots:
  void everyColourOfBothThemes();
  void textStylesFromTheTextTheme();
  void componentShapes();
  void stateColours();
  void componentsDrawnInEachTheme_data();
  void componentsDrawnInEachTheme();
  void iconFontIsEmbedded();
  void windowOpensInItsStartingForm();
  void windowFollowsTheThemeModeWithABlend();
  void storedDarkModeOpensDarkWithoutABlend();
};

// Both themes must also report their brightness. On a mismatch, the message gives the table label
// and the actual colour in hex.
void ThemeTest::everyColourOfBothThemes() {
  const Theme light = AppTheme::light();
  const Theme dark = AppTheme::dark();
  QCOMPARE(light.colorScheme.brightness, Brightness::light);
  QCOMPARE(dark.colorScheme.brightness, Brightness::dark);
  for (const ColourCase& colour : kColours) {
    QVERIFY2(colour.colour(light).rgba() == colour.light,
             qPrintable(u"light "_s + QLatin1String(colour.name) + u": "_s +
                        hex(colour.colour(light).rgba())));
    QVERIFY2(colour.colour(dark).rgba() == colour.dark,
             qPrintable(u"dark "_s + QLatin1String(colour.name) + u": "_s +
                        hex(colour.colour(dark).rgba())));
  }
}

void ThemeTest::textStylesFromTheTextTheme() {
  // The same metrics are expected in both themes; -1 marks a spacing or height the style leaves
  // unset.
  const std::vector<std::pair<TextRole, Metrics>> expected{
      {TextRole::displayLarge, {48, 700, -1.0, 1.2}},
      {TextRole::displayMedium, {32, 700, -0.5, 1.25}},
      {TextRole::displaySmall, {28, 600, -0.4, 1.3}},
      {TextRole::headlineLarge, {24, 600, -0.3, 1.3}},
      {TextRole::headlineMedium, {20, 600, -0.2, 1.35}},
      {TextRole::titleLarge, {18, 600, -0.2, -1}},
      {TextRole::titleMedium, {16, 500, -1, -1}},
      {TextRole::titleSmall, {14, 500, -1, -1}},
      {TextRole::bodyLarge, {16, 400, -1, 1.7}},
      {TextRole::bodyMedium, {15, 400, -1, 1.7}},
      {TextRole::bodySmall, {13, 400, -1, 1.6}},
      {TextRole::labelLarge, {15, 600, 0.3, -1}},
      {TextRole::labelSmall, {12, 500, 0.5, -1}},
  };
  for (const Theme& theme : {AppTheme::light(), AppTheme::dark()}) {
    for (const auto& [role, metrics] : expected) {
      QCOMPARE(metricsOf(textStyleOf(theme.textTheme, role)), metrics);
    }
    // The QFont built from displaySmall must carry the same numbers: 28 px, weight 600 as DemiBold
    // and -0.4 absolute spacing.
    const QFont font = theme.textTheme.displaySmall.font();
    QCOMPARE(font.pixelSize(), 28);
    QCOMPARE(font.weight(), QFont::DemiBold);
    QVERIFY(spacingIs(font, -0.4));
    // The button label and app bar title have their own styles, separate from the text theme's
    // roles.
    QCOMPARE(metricsOf(theme.filledButton.labelText), Metrics(16, 600, -0.2, -1));
    QCOMPARE(metricsOf(theme.appBar.title), Metrics(18, 600, -0.3, -1));
  }
}

void ThemeTest::componentShapes() {
  for (const Theme& theme : {AppTheme::light(), AppTheme::dark()}) {
    QCOMPARE(theme.card.radius, 16);
    QCOMPARE(theme.card.border.width, 1);
    // Filled and outlined buttons share padding, radius and minimum height, so one loop checks
    // both.
    for (const auto& [padding, radius, minHeight] :
         {std::tuple(theme.filledButton.padding, theme.filledButton.radius,
                     theme.filledButton.minHeight),
          std::tuple(theme.outlinedButton.padding, theme.outlinedButton.radius,
                     theme.outlinedButton.minHeight)}) {
      QCOMPARE(padding.horizontal, 24);
      QCOMPARE(padding.vertical, 16);
      QCOMPARE(radius, 12);
      QCOMPARE(minHeight, 52);
    }
    QCOMPARE(theme.outlinedButton.border.width, 1);
    QCOMPARE(theme.textField.padding.horizontal, 16);
    QCOMPARE(theme.textField.padding.vertical, 14);
    QCOMPARE(theme.textField.hintSize, 15);
    QCOMPARE(theme.textField.radius, 12);
    QCOMPARE(theme.textField.border.width, 1);
    QCOMPARE(theme.textField.focusedBorder.width, 2);
    QCOMPARE(theme.divider.thickness, 1);
    QCOMPARE(theme.snackBar.radius, 12);
  }
}

void ThemeTest::stateColours() {
  // Fixed ARGB constants for connection states, compared as unsigned values.
  QCOMPARE(StateColors::accentViolet, 0xFF7C3AEDu);
  QCOMPARE(StateColors::mutedGrey, 0xFF8896ABu);
  QCOMPARE(StateColors::connectedGreen, 0xFF00C853u);
  QCOMPARE(StateColors::busyOrange, 0xFFFF9800u);
  QCOMPARE(StateColors::errorRed, 0xFFDC2626u);
  QCOMPARE(StateColors::errorBoxFill, 0xFFFEF2F2u);
  QCOMPARE(StateColors::errorBoxBorder, 0xFFFECACAu);
}

void ThemeTest::componentsDrawnInEachTheme_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

void ThemeTest::componentsDrawnInEachTheme() {
  QFETCH(bool, dark);
  const Theme theme = dark ? AppTheme::dark() : AppTheme::light();
  // Installs the style on the application, which takes ownership of it, and then applies the
  // chosen theme through it.
  auto* style = new ThemeStyle(theme);
  QApplication::setStyle(style);
  style->apply(theme);
  Specimen specimen;
  specimen.resize(420, 680);
  specimen.show();
  QVERIFY(QTest::qWaitForWindowExposed(&specimen));

  const QPixmap shot = specimen.grab();
  QVERIFY(shot.save(screenshotPath(dark ? u"components-dark"_s : u"components-light"_s)));

  // (4, 4) lies inside the 24 px margin, so it shows the window background.
  QCOMPARE(pixelAt(specimen, {4, 4}), theme.windowBackground.rgba());
  const QRect card = specimen.card->geometry();
  // The point 8 px in from the card's right edge at half height avoids the 16 px rounded corners
  // and shows the fill. The middle of the top edge shows the 1 px border.
  QCOMPARE(pixelAt(specimen, card.topLeft() + QPoint(card.width() - 8, card.height() / 2)),
           theme.card.fill.rgba());
  QCOMPARE(pixelAt(specimen, card.topLeft() + QPoint(card.width() / 2, 0)),
           theme.card.border.color.rgba());
  const QRect filled = specimen.filled->geometry();
  // 52 is the themed minimum height, and the width is the widget's minus two 24 px margins, e.g.
  // 420 - 48 = 372.
  QCOMPARE(filled.height(), 52);
  QCOMPARE(filled.width(), specimen.width() - 48);
  // 12 px in, matching the button radius, at half height lands on the fill rather than a rounded
  // corner.
  QCOMPARE(pixelAt(specimen, filled.topLeft() + QPoint(12, filled.height() / 2)),
           theme.filledButton.fill.rgba());
  QCOMPARE(specimen.outlined->geometry().height(), 52);
  QCOMPARE(specimen.filled->font().pixelSize(), 16);
  QVERIFY(spacingIs(specimen.filled->font(), -0.2));
  // The outlined button carries 0.3 spacing, the labelLarge value, while the filled button uses
  // its own -0.2 label style.
  QVERIFY(spacingIs(specimen.outlined->font(), 0.3));
  QCOMPARE(specimen.field->palette().color(QPalette::PlaceholderText), theme.textField.hint);
}

void ThemeTest::iconFontIsEmbedded() {
  QVERIFY(loadIconFont());
  const QFontMetrics metrics(iconFont(24));
  // Each of these icons must exist as a glyph once the embedded font is loaded.
  for (const char16_t icon : {Icon::shield, Icon::speed, Icon::lockOutline, Icon::touchApp}) {
    QVERIFY(metrics.inFont(QChar(icon)));
  }
}

void ThemeTest::windowOpensInItsStartingForm() {
  StorageFixture fixture;
  Providers providers(storedIn(fixture));
  TarnwickDesktopApp window(providers);
  // Maximized is requested before prepareMainWindow, which must reset it to a normal 420 by 680
  // window centred on the available screen area.
  window.setWindowState(Qt::WindowMaximized);
  prepareMainWindow(window);
  QVERIFY(QTest::qWaitForWindowExposed(&window));

  QCOMPARE(window.windowState(), Qt::WindowNoState);
  QCOMPARE(window.size(), QSize(420, 680));
  QCOMPARE(window.minimumSize(), QSize(380, 600));
  QCOMPARE(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  QCOMPARE(window.windowTitle(), u"Tarnwick VPN"_s);
  QCOMPARE(window.geometry().center(), window.screen()->availableGeometry().center());
  // A size below the 380 by 600 minimum is clamped to it, and a larger one is kept because there
  // is no maximum.
  window.resize(300, 500);
  QCOMPARE(window.size(), QSize(380, 600));
  window.resize(900, 1000);
  QCOMPARE(window.size(), QSize(900, 1000));
}

void ThemeTest::windowFollowsTheThemeModeWithABlend() {
  StorageFixture fixture;
  Providers providers(storedIn(fixture));
  ThemeModeNotifier& themeMode = providers.themeModeProvider();
  // Loaded before the window is built, so the window starts from the stored mode, which is light
  // with an empty fixture.
  test::waitFor(themeMode.load());
  TarnwickDesktopApp window(providers);
  prepareMainWindow(window);
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QCOMPARE(pixelAt(window, {10, 10}), AppTheme::light().windowBackground.rgba());
  QVERIFY(window.grab().save(screenshotPath(u"window-light"_s)));

  // Records whether the cross-fade widget already exists when the mode changes. It must, and
  // QTRY_VERIFY then waits for it to go before the new background is sampled.
  bool blendStarted = false;
  connect(&themeMode, &ThemeModeNotifier::stateChanged, this,
          [&] { blendStarted = window.findChild<QWidget*>(u"themeCrossFade"_s) != nullptr; });
  test::waitFor(themeMode.toggle());
  QVERIFY(blendStarted);
  QTRY_VERIFY(window.findChild<QWidget*>(u"themeCrossFade"_s) == nullptr);
  QCOMPARE(pixelAt(window, {10, 10}), AppTheme::dark().windowBackground.rgba());
  QVERIFY(window.grab().save(screenshotPath(u"window-dark"_s)));
}

void ThemeTest::storedDarkModeOpensDarkWithoutABlend() {
  StorageFixture fixture;
  // Written as an earlier run would have, before any provider reads the preferences.
  fixture.store(u"theme_mode"_s, u"dark"_s);
  Providers providers(storedIn(fixture));
  TarnwickDesktopApp window(providers);
  // The application palette is already dark once the window is constructed, before it is shown;
  // the test then expects no cross-fade widget at all.
  QCOMPARE(QApplication::palette().color(QPalette::Window), AppTheme::dark().windowBackground);
  prepareMainWindow(window);
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QCOMPARE(pixelAt(window, {10, 10}), AppTheme::dark().windowBackground.rgba());
  QVERIFY(window.findChild<QWidget*>(u"themeCrossFade"_s) == nullptr);
}

QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
