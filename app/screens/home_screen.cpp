/*
 * Builds the main screen: a title bar with a theme switch and language buttons, and a scrollable
 * column. The column holds the connect button, status and hint texts, an error box, a duration
 * card, server details, and import and settings buttons. Profile, theme and locale changes run
 * rebuild, which retranslates and recolours everything and then calls showConnection. Connection
 * changes run only showConnection, which updates the button, texts and boxes and then schedules
 * updateAnimations. Two looping clocks feed rotation and pulse values to ConnectButton, which
 * repaints only when the value changes what it draws.
 */
#include "screens/home_screen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "core/fire_and_forget.h"
#include "core/l10n.h"
#include "core/theme/app_theme.h"
#include "core/theme/icon_font.h"
#include "core/theme/theme_style.h"
#include "screens/screen_kit.h"
#include "tarnwick_desktop_app.h"

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

namespace {

// Takes the colour by value and returns the copy with its alpha replaced, so the caller's colour
// is unchanged.
QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(alpha);
  return color;
}

// Pads with a leading zero to at least two digits; wider numbers stay whole, so 7 gives "07" and
// 100 gives "100".
QString twoDigits(qint64 value) {
  return QString::number(value).rightJustified(2, u'0');
}

/// A flat icon button of the title bar or the error box; the focus ring shows in both themes.
QString iconButtonSheet(const QString& hover) {
  return u"QToolButton { border: 2px solid transparent; border-radius: 8px; "
         u"background-color: transparent; }"
         u"QToolButton:hover { background-color: "_s +
         hover + u"; } QToolButton:focus { border-color: #ff7c3aed; }"_s;
}

// The translation key and text colour shown for one connection status.
struct StatusLook {
  const char* key;
  std::optional<QRgb> color;  // none: the theme's on-surface colour
};

// Disconnected, and any value outside the four cases, falls through to the plain look with no
// colour of its own.
StatusLook statusLook(VpnStatus status) {
  switch (status) {
    case VpnStatus::connecting:
      return {"connecting", StateColors::busyOrange};
    case VpnStatus::connected:
      return {"connected", StateColors::connectedGreen};
    case VpnStatus::disconnecting:
      return {"disconnecting", StateColors::busyOrange};
    case VpnStatus::disconnected:
      break;
  }
  return {"disconnected", std::nullopt};
}

// Only connected asks the user to disconnect. Connecting and disconnecting show tapConnect or
// noProfile, depending on the profile, just as disconnected does.
QString hintKey(VpnStatus status, bool validProfile) {
  if (status == VpnStatus::connected) return u"tapDisconnect"_s;
  return validProfile ? u"tapConnect"_s : u"noProfile"_s;
}

}  // namespace

// Truncates to whole seconds, then splits them into hours, minutes and seconds: 3725 s gives
// 3725/3600 = 1, 3725/60 % 60 = 2 and 3725 % 60 = 5, which is "01:02:05". Hours do not wrap at 24.
QString formatDuration(std::chrono::microseconds duration) {
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  return twoDigits(seconds / 3600) + u':' + twoDigits(seconds / 60 % 60) + u':' +
         twoDigits(seconds % 60);
}

// Disconnected is violet only when there is a valid profile and grey otherwise, so the button
// looks inactive when it cannot connect. The last return covers values outside the enum.
QColor stateColor(VpnStatus status, bool hasValidProfile) {
  switch (status) {
    case VpnStatus::disconnected:
      return QColor::fromRgba(hasValidProfile ? StateColors::accentViolet : StateColors::mutedGrey);
    case VpnStatus::connecting:
    case VpnStatus::disconnecting:
      return QColor::fromRgba(StateColors::busyOrange);
    case VpnStatus::connected:
      return QColor::fromRgba(StateColors::connectedGreen);
  }
  return QColor::fromRgba(StateColors::mutedGrey);
}

// Draws two 126-degree arcs on the oval that fills size, at half the colour's opacity. The caller
// rotates the painter so that the pair spins.
void ArcPainter::paint(QPainter& painter, QSizeF size) const {
  QPen pen(withAlpha(color_, 0.5), 3);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const QRectF oval(QPointF(0, 0), size);
  // Qt turns anticlockwise for positive angles; the arcs turn clockwise from 0 and from π.
  constexpr int sweep = -126 * 16;
  painter.drawArc(oval, 0, sweep);
  // Starting half a turn away makes the two arcs mirror each other through the centre.
  painter.drawArc(oval, -180 * 16, sweep);
}

// Tab focus only: a mouse click does not focus the button, so clicking shows no focus ring.
ConnectButton::ConnectButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(kSize, kSize);
  setFocusPolicy(Qt::TabFocus);
}

void ConnectButton::setLook(QColor color, VpnStatus status) {
  // showConnection calls this on every change, so an unchanged look skips the repaint.
  if (color == color_ && status == status_) return;
  color_ = color;
  status_ = status;
  update();
}

// Snaps the ring diameter to whole device pixels. At a ratio of 1.5, a diameter of 140.4 becomes
// 210.6, rounds to 211 pixels, and is drawn as 140.667.
qreal ConnectButton::drawnRingDiameter() const {
  const qreal ratio = devicePixelRatioF();
  return std::round(ringDiameter() * ratio) / ratio;
}

// Measures the drawn diameter before and after storing the value. The button repaints only while
// connected, the one status that draws the ring, and only when the snapped size changes, so most
// pulse ticks cost nothing.
void ConnectButton::setPulse(qreal value) {
  const qreal drawn = drawnRingDiameter();
  pulse_ = value;
  if (status_ == VpnStatus::connected && drawnRingDiameter() != drawn) update();
}

// The turning arcs are drawn only while connecting or disconnecting; other statuses store the
// value without repainting.
void ConnectButton::setRotation(qreal value) {
  rotation_ = value;
  if (status_ == VpnStatus::connecting || status_ == VpnStatus::disconnecting) update();
}

// A press counts only inside the circle of diameter kSize about the centre, not in the corners of
// the square.
bool ConnectButton::hitButton(const QPoint& pos) const {
  return QLineF(rect().center(), pos).length() <= kSize / 2.0;
}

// Paints back to front: the pulse ring when connected, the turning arcs when busy, the fixed outer
// ring, the glow, the gradient disc, the power glyph, and last the focus ring.
void ConnectButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(kSize / 2.0, kSize / 2.0);
  auto circle = [&](qreal diameter) {
    return QRectF(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
  };

  if (status_ == VpnStatus::connected) {
    painter.setPen(QPen(withAlpha(color_, 0.15), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle(drawnRingDiameter()));
  }
  if (status_ == VpnStatus::connecting || status_ == VpnStatus::disconnecting) {
    painter.save();
    painter.translate(centre);
    // rotation_ runs from 0 to 1 in each loop, so 0.25 turns the arcs by 90 degrees.
    painter.rotate(rotation_ * 360);  // clockwise on screen
    // Moves the origin to the top-left of a 150-pixel square centred on the button, so the arcs
    // spin about its centre.
    painter.translate(-75, -75);
    ArcPainter(color_).paint(painter, QSizeF(150, 150));
    painter.restore();
  }
  painter.setPen(QPen(withAlpha(color_, 0.2), 3));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(circle(130));

  // The coloured glow: a soft edge around the disc grown by its spread, blurred by 20.
  constexpr qreal disc = 105;
  constexpr qreal glowEdge = disc / 2 + 2;
  constexpr qreal blur = 20;
  QRadialGradient glow(centre, glowEdge + blur);
  glow.setColorAt(0, withAlpha(color_, 0.25));
  // With a 105 disc the edge is 54.5 and the radius 74.5. The glow holds 0.25 out to 44.5/74.5 ≈
  // 0.60, drops to 0.12 at 54.5/74.5 ≈ 0.73, and is clear at the rim.
  glow.setColorAt((glowEdge - blur / 2) / (glowEdge + blur), withAlpha(color_, 0.25));
  glow.setColorAt(glowEdge / (glowEdge + blur), withAlpha(color_, 0.12));
  glow.setColorAt(1, withAlpha(color_, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  // A diameter of 149 makes the glow reach past the 130 outer ring.
  painter.drawEllipse(circle(2 * (glowEdge + blur)));

  const QRectF discRect = circle(disc);
  QLinearGradient fill(discRect.topLeft(), discRect.bottomRight());
  fill.setColorAt(0, color_);
  fill.setColorAt(1, withAlpha(color_, 0.8));
  painter.setBrush(fill);
  painter.drawEllipse(discRect);

  painter.setPen(Qt::white);
  painter.setFont(iconFont(40));
  painter.drawText(discRect, Qt::AlignCenter, QString(QChar(Icon::powerSettingsNew)));

  // A diameter of kSize − 2 keeps the 2-pixel pen inside the widget.
  if (hasFocus()) {
    painter.setPen(QPen(QColor::fromRgba(StateColors::lightViolet), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle(kSize - 2));
  }
}

// Starts unselected so that the font and style sheet are in place before the title bar marks the
// current language.
LangButton::LangButton(const QString& label, QWidget* parent) : QToolButton(parent) {
  setText(label);
  setAccessibleName(label);
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  pressOnReturn(*this);
  setSelected(false);
}

// Selected means bold violet text on a faint violet fill; unselected means grey text at normal
// weight. Each call replaces the whole sheet, so the border and focus rules are written again with
// it.
void LangButton::setSelected(bool selected) {
  selected_ = selected;
  setFont(uiFont(11, selected ? 700 : 400));
  const QString look = selected ? u"color: #ff7c3aed; background-color: rgba(124, 58, 237, 0.12);"_s
                                : u"color: #ff8896ab; background-color: transparent;"_s;
  setStyleSheet(u"QToolButton { "_s + look +
                u" border: 2px solid transparent; border-radius: 6px; padding: 2px 6px; }"
                u"QToolButton:focus { border-color: #ff7c3aed; }"_s);
}

TitleBar::TitleBar(Providers& providers, QWidget* parent)
    : QWidget(parent), providers_(providers), themeButton_(new QToolButton(this)) {
  setObjectName(u"titleBar"_s);
  setFixedHeight(kHeight);
  setAutoFillBackground(true);
  themeButton_->setObjectName(u"themeButton"_s);
  themeButton_->setFixedSize(32, 32);
  themeButton_->setIconSize(QSize(20, 20));
  themeButton_->setFocusPolicy(Qt::TabFocus);
  themeButton_->setCursor(Qt::PointingHandCursor);
  themeButton_->setStyleSheet(iconButtonSheet(u"rgba(136, 150, 171, 0.15)"_s));
  pressOnReturn(*themeButton_);
  // The toggle switches the theme at once; the screen then repaints through the theme notifier's
  // stateChanged, which runs HomeScreen::rebuild.
  connect(themeButton_, &QToolButton::clicked, this,
          [this] { fireAndForget(providers_.themeModeProvider().toggle()); });

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 12, 0);
  row->setSpacing(4);
  row->addSpacing(kWindowButtonsWidth);
  row->addWidget(themeButton_);
  row->addSpacing(8);
  const std::array<std::pair<QString, QString>, 3> languages{{
      {u"JP"_s, u"ja"_s},
      {u"EN"_s, u"en"_s},
      {u"ZH"_s, u"zh"_s},
  }};
  for (std::size_t i = 0; i < languages.size(); ++i) {
    // The buttons are stored in the order JP, EN, ZH; setState relies on that order.
    const auto& [label, code] = languages.at(i);
    auto* button = new LangButton(label, this);
    button->setObjectName(u"langButton"_s + label);
    connect(button, &QToolButton::clicked, this,
            [this, code = code] { fireAndForget(providers_.localeProvider().setLocale(code)); });
    langButtons_.at(i) = button;
    row->addWidget(button);
  }
  row->addStretch(1);
}

// Index i must name the same language as in the constructor's list. Only buttons whose selection
// actually changes are restyled.
void TitleBar::setState(bool isDark, const QString& languageCode) {
  // The icon and the tooltip name the theme a click switches to.
  const QString target = isDark ? u"Light"_s : u"Dark"_s;
  themeButton_->setIcon(glyphIcon(isDark ? Icon::lightMode : Icon::darkMode,
                                  QColor::fromRgba(StateColors::mutedGrey)));
  themeButton_->setProperty("glyph", static_cast<int>(isDark ? Icon::lightMode : Icon::darkMode));
  themeButton_->setToolTip(target);
  themeButton_->setAccessibleName(target);
  const std::array<QString, 3> codes{u"ja"_s, u"en"_s, u"zh"_s};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (langButtons_.at(i)->isSelected() != (codes.at(i) == languageCode)) {
      langButtons_.at(i)->setSelected(codes.at(i) == languageCode);
    }
  }
}

// Remembers where a left press landed; a drag starts only after the pointer has moved far enough.
void TitleBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
  QWidget::mousePressEvent(event);
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
  // Uses Manhattan distance from the press point: 3 across and 2 down is 5. Once it reaches
  // startDragDistance the press is cleared, so one press starts only one system move.
  if (pressedAt_ && (event->position().toPoint() - *pressedAt_).manhattanLength() >=
                        QApplication::startDragDistance()) {
    pressedAt_.reset();
    // The system moves the window from here until the button is released.
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
  }
  QWidget::mouseMoveEvent(event);
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
  // Clearing on release stops later moves with no button held from starting a drag.
  pressedAt_.reset();
  QWidget::mouseReleaseEvent(event);
}

HomeScreen::HomeScreen(Providers& providers, QWidget* parent)
    : QWidget(parent), providers_(providers), titleBar_(new TitleBar(providers, this)) {
  setObjectName(u"homeScreen"_s);
  // The screen itself holds the focus at first, so that no control shows a focus ring
  // until the user presses Tab.
  setFocusPolicy(Qt::ClickFocus);
  rotation_.setStartValue(0.0);
  rotation_.setEndValue(1.0);
  rotation_.setDuration(static_cast<int>(kRotationPeriod.count()));
  rotation_.setLoopCount(-1);
  // One loop of the pulse runs out and back, so each way takes the pulse period.
  pulse_.setStartValue(0.0);
  pulse_.setKeyValueAt(0.5, 1.0);
  pulse_.setEndValue(0.0);
  pulse_.setDuration(static_cast<int>(2 * kPulsePeriod.count()));
  pulse_.setLoopCount(-1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(titleBar_);
  layout->addWidget(buildContent(), 1);

  // These connections need connectButton_, which buildContent creates, so they must come after the
  // layout is built.
  connect(&rotation_, &QVariantAnimation::valueChanged, connectButton_,
          [this](const QVariant& value) { connectButton_->setRotation(value.toReal()); });
  connect(&pulse_, &QVariantAnimation::valueChanged, connectButton_,
          [this](const QVariant& value) { connectButton_->setPulse(value.toReal()); });
  // A connection change only needs showConnection. Profile, theme and locale changes each run the
  // full rebuild.
  connect(&providers_.connectionProvider(), &StateNotifier::stateChanged, this,
          &HomeScreen::showConnection);
  for (StateNotifier* notifier : std::initializer_list<StateNotifier*>{
           &providers_.profileProvider(), &providers_.themeModeProvider(),
           &providers_.localeProvider()}) {
    connect(notifier, &StateNotifier::stateChanged, this, &HomeScreen::rebuild);
  }
  // The notifiers may already hold their values and emit nothing, so the first fill is done here.
  rebuild();
}

void HomeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Takes focus on show unless a widget inside the screen already has it, so focus is not pulled
  // away from a control.
  if (QApplication::focusWidget() == nullptr || !isAncestorOf(QApplication::focusWidget())) {
    setFocus(Qt::OtherFocusReason);
  }
}

QWidget* HomeScreen::buildContent() {
  auto* column = new ScrollColumn;
  // Kept so that showConnection can refit the column after boxes are shown or hidden.
  column_ = column;
  auto* scroll = scrollAreaAround(column, this);
  scroll->setObjectName(u"homeScroll"_s);

  auto* header = new QWidget(column);
  auto* shield = glyphLabel(Icon::shield, 26, QColor::fromRgba(StateColors::accentViolet), header);
  auto* name = new QLabel(u"Tarnwick VPN"_s, header);
  name->setObjectName(u"homeHeader"_s);
  name->setFont(uiFont(22, 700));
  setTextColor(*name, QColor::fromRgba(StateColors::accentViolet));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(8);
  headerRow->addWidget(shield);
  headerRow->addWidget(name);

  connectButton_ = new ConnectButton(column);
  connectButton_->setObjectName(u"connectButton"_s);
  pressOnReturn(*connectButton_);
  connect(connectButton_, &ConnectButton::clicked, this, [this] {
    // A click without a valid profile does nothing; showConnectionButton also sets an arrow cursor
    // in that case.
    if (hasValidProfile()) fireAndForget(providers_.connectionProvider().toggleConnection());
  });
  statusText_ = new QLabel(column);
  statusText_->setObjectName(u"statusText"_s);
  statusText_->setFont(uiFont(20, 700));
  hint_ = new QLabel(column);
  hint_->setObjectName(u"hintText"_s);
  hint_->setWordWrap(true);
  hint_->setAlignment(Qt::AlignCenter);
  setTextRole(*hint_, TextRole::bodySmall);

  // The button texts and icons are set in rebuild, which knows the language and the theme.
  importButton_ = new QPushButton(column);
  importButton_->setObjectName(u"importButton"_s);
  settingsButton_ = new QPushButton(column);
  settingsButton_->setObjectName(u"settingsButton"_s);
  for (QPushButton* button : {importButton_, settingsButton_}) {
    setComponentRole(*button, ComponentRole::outlinedButton);
    button->setIconSize(QSize(18, 18));
    button->setFocusPolicy(Qt::TabFocus);
    pressOnReturn(*button);
  }
  connect(importButton_, &QPushButton::clicked, this, &HomeScreen::importRequested);
  connect(settingsButton_, &QPushButton::clicked, this, &HomeScreen::settingsRequested);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addWidget(importButton_, 1);
  buttons->addWidget(settingsButton_, 1);

  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(24, 8, 24, 24);
  layout->setSpacing(0);
  layout->addWidget(header, 0, Qt::AlignHCenter);
  layout->addSpacing(20);
  layout->addWidget(connectButton_, 0, Qt::AlignHCenter);
  layout->addSpacing(16);
  layout->addWidget(statusText_, 0, Qt::AlignHCenter);
  layout->addSpacing(4);
  layout->addWidget(hint_);
  layout->addSpacing(20);
  // The three boxes are built here and shown or hidden later by showConnection and showServerInfo.
  // The 12-pixel spacing after each one stays in the layout even when the box is hidden.
  errorBox_ = buildErrorBox(column);
  stats_ = buildStats(column);
  serverInfo_ = buildServerInfo(column);
  for (QWidget* box : {errorBox_, stats_, serverInfo_}) {
    layout->addWidget(box);
    layout->addSpacing(12);
  }
  // The stretch pushes the import and settings buttons to the bottom of the column.
  layout->addStretch(1);
  layout->addLayout(buttons);
  return scroll;
}

QWidget* HomeScreen::buildErrorBox(QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(u"errorBox"_s);
  box->setStyleSheet(
      u"QFrame#errorBox { background-color: #fffef2f2; border: 1px solid #fffecaca; "
      u"border-radius: 12px; }"_s);
  const QColor red = QColor::fromRgba(StateColors::errorRed);
  auto* icon = glyphLabel(Icon::warningAmber, 18, red, box);
  errorText_ = new QLabel(box);
  errorText_->setObjectName(u"errorText"_s);
  errorText_->setWordWrap(true);
  errorText_->setFont(uiFont(12));
  errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColor(*errorText_, red);
  errorClose_ = new QToolButton(box);
  errorClose_->setObjectName(u"errorCloseButton"_s);
  errorClose_->setIcon(glyphIcon(Icon::close, red));
  errorClose_->setIconSize(QSize(16, 16));
  errorClose_->setFixedSize(26, 26);
  errorClose_->setCursor(Qt::PointingHandCursor);
  errorClose_->setFocusPolicy(Qt::TabFocus);
  errorClose_->setStyleSheet(iconButtonSheet(u"rgba(220, 38, 38, 0.1)"_s));
  errorClose_->setAccessibleName(u"Close"_s);
  pressOnReturn(*errorClose_);
  // Closing clears the error in the connection notifier. The box hides when the resulting
  // showConnection finds no message.
  connect(errorClose_, &QToolButton::clicked, this,
          [this] { providers_.connectionProvider().clearError(); });
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 10, 8, 10);
  row->setSpacing(8);
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(errorText_, 1);
  row->addWidget(errorClose_, 0, Qt::AlignTop);
  return box;
}

QWidget* HomeScreen::buildStats(QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(u"durationBox"_s);
  setComponentRole(*box, ComponentRole::card);
  auto* icon = glyphLabel(Icon::timer, 20, QColor::fromRgba(StateColors::accentViolet), box);
  duration_ = new DurationLabel(box);
  duration_->setObjectName(u"durationText"_s);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(8);
  row->addStretch(1);
  row->addWidget(icon);
  row->addWidget(duration_);
  row->addStretch(1);
  return box;
}

QWidget* HomeScreen::buildServerInfo(QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(u"serverBox"_s);
  setComponentRole(*box, ComponentRole::card);
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(16, 14, 16, 14);
  rows->setSpacing(0);
  // Each call to infoRow appends to the box's layout, so rows follow index order. Only the last
  // row gets no spacing after it, and the values are named serverInfoValue1 to serverInfoValue3.
  for (std::size_t i = 0; i < infoValues_.size(); ++i) {
    infoValues_.at(i) = infoRow(box, &infoLabels_.at(i), i + 1 == infoValues_.size());
    infoValues_.at(i)->setObjectName(u"serverInfoValue"_s + QString::number(i + 1));
  }
  return box;
}

// Needs box to have a QVBoxLayout already, as buildServerInfo sets before calling. The static cast
// does not check this.
ElidedLabel* HomeScreen::infoRow(QWidget* box, QLabel** label, bool last) {
  *label = new QLabel(box);
  (*label)->setFont(uiFont(12));
  setTextColor(**label, QColor::fromRgba(StateColors::mutedGrey));
  auto* value = new ElidedLabel(box);
  value->setFont(uiFont(12, 500));
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(*label);
  row->addWidget(value, 1);
  auto* rows = static_cast<QVBoxLayout*>(box->layout());
  rows->addLayout(row);
  if (!last) rows->addSpacing(8);
  return value;
}

// No profile counts as invalid, as does a profile whose isValid is false.
bool HomeScreen::hasValidProfile() const {
  const std::optional<SsProfile>& profile = providers_.profileProvider().state();
  return profile && profile->isValid();
}

// Redoes everything that depends on the language or theme, then refreshes the connection part
// through showConnection.
void HomeScreen::rebuild() {
  const bool dark = providers_.themeModeProvider().state() == ThemeMode::dark;
  const QString language = providers_.localeProvider().state();
  titleBar_->setState(dark, language);
  // The outlined-button label colour of the current theme, used to remake both button icons on
  // every rebuild.
  const QColor outlinedLabel =
      themeFor(providers_.themeModeProvider().state()).outlinedButton.label;
  importButton_->setIcon(glyphIcon(Icon::fileDownload, outlinedLabel));
  importButton_->setText(t(u"import_"_s, language));
  importButton_->setAccessibleName(t(u"import_"_s, language));
  settingsButton_->setIcon(glyphIcon(Icon::settings, outlinedLabel));
  settingsButton_->setText(t(u"settings"_s, language));
  settingsButton_->setAccessibleName(t(u"settings"_s, language));
  showServerInfo(providers_.profileProvider().state(), language);
  showConnection();
}

void HomeScreen::showConnection() {
  const VpnConnectionState& state = providers_.connectionProvider().state();
  const QString language = providers_.localeProvider().state();
  const bool validProfile = hasValidProfile();
  showConnectionButton(state, validProfile);
  showStatusText(state, language);
  hint_->setText(t(hintKey(state.status(), validProfile), language));
  // With no message the label is emptied and the box hidden; any message, even an empty one, shows
  // the box.
  errorText_->setText(state.errorMessage().value_or(QString()));
  errorBox_->setVisible(state.errorMessage().has_value());
  // The duration card shows only while connected; its text is still refreshed in every status.
  stats_->setVisible(state.status() == VpnStatus::connected);
  duration_->setText(formatDuration(state.connectionDuration()));
  column_->fit();
  // The clocks follow once the frame with the new state is on screen.
  QTimer::singleShot(0, this, [this, status = state.status()] { updateAnimations(status); });
}

void HomeScreen::showConnectionButton(const VpnConnectionState& state, bool validProfile) {
  connectButton_->setLook(stateColor(state.status(), validProfile), state.status());
  connectButton_->setCursor(validProfile ? Qt::PointingHandCursor : Qt::ArrowCursor);
  const QString language = providers_.localeProvider().state();
  connectButton_->setAccessibleName(t(hintKey(state.status(), validProfile), language));
  connectButton_->setAccessibleDescription(
      t(QString::fromLatin1(statusLook(state.status()).key), language));
}

void HomeScreen::showStatusText(const VpnConnectionState& state, const QString& language) {
  const StatusLook look = statusLook(state.status());
  statusText_->setText(t(QString::fromLatin1(look.key), language));
  // A status with its own colour sets it. The plain look clears the sheet only if one is set, so
  // the label goes back to the palette colour without needless restyling.
  if (look.color) {
    setTextColor(*statusText_, QColor::fromRgba(*look.color));
  } else if (!statusText_->styleSheet().isEmpty()) {
    statusText_->setStyleSheet(QString());
  }
}

void HomeScreen::showServerInfo(const std::optional<SsProfile>& profile, const QString& language) {
  // The box is hidden without a valid profile. Labels are always retranslated, and with no profile
  // at all the values keep their last text.
  serverInfo_->setVisible(hasValidProfile());
  const std::array<QString, 3> keys{u"server"_s, u"port"_s, u"encryption"_s};
  for (std::size_t i = 0; i < keys.size(); ++i) infoLabels_.at(i)->setText(t(keys.at(i), language));
  if (!profile) return;
  infoValues_.at(0)->setText(profile->serverIp());
  infoValues_.at(1)->setText(QString::number(profile->port()));
  infoValues_.at(2)->setText(profile->method());
}

// Disconnected stops both clocks and rewinds them to 0. Busy runs the rotation and freezes the
// pulse; connected freezes the rotation and runs the pulse. A frozen value is never drawn, because
// each clock is drawn only in its own statuses.
void HomeScreen::updateAnimations(VpnStatus status) {
  auto stopAndReset = [](QVariantAnimation& clock) {
    clock.stop();
    clock.setCurrentTime(0);
  };
  auto run = [](QVariantAnimation& clock) {
    // Starting only when not already running means a repeated call for the same status does not
    // jump back to the start.
    if (clock.state() != QAbstractAnimation::Running) clock.start();
  };
  switch (status) {
    case VpnStatus::disconnected:
      stopAndReset(rotation_);
      stopAndReset(pulse_);
      break;
    case VpnStatus::connecting:
    case VpnStatus::disconnecting:
      run(rotation_);
      pulse_.stop();
      break;
    case VpnStatus::connected:
      rotation_.stop();
      run(pulse_);
      break;
  }
}

}  // namespace tarnwick
