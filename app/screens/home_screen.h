#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <chrono>
#include <optional>

#include "models/ss_profile.h"
#include "models/vpn_connection_state.h"
#include "providers/providers.h"
#include "screens/screen_kit.h"

namespace tarnwick {

/// "HH:MM:SS" of `duration`; the hours keep counting past 99, there is no day field.
QString formatDuration(std::chrono::microseconds duration);

/// The colour of the connect button and of everything tied to the tunnel state.
QColor stateColor(VpnStatus status, bool hasValidProfile);

/// The two turning arcs around the connect button while it is busy.
class ArcPainter {
 public:
  explicit ArcPainter(QColor color) : color_(color) {}

  QColor color() const { return color_; }
  /// Two point-symmetric open arcs on the ellipse inscribed in (0, 0, size).
  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const ArcPainter& previous) const { return previous.color_ != color_; }

 private:
  QColor color_;
};

/// The big round button: breathing ring, turning arcs, track ring and the glowing disc
/// with the power icon. It paints from what it is told and repaints only itself.
class ConnectButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSize = 160;

  explicit ConnectButton(QWidget* parent = nullptr);

  void setLook(QColor color, VpnStatus status);
  void setPulse(qreal value);
  void setRotation(qreal value);
  QColor color() const { return color_; }
  /// The breathing ring's diameter for the current pulse value.
  qreal ringDiameter() const { return 140 + 16 * pulse_; }
  /// The ring's diameter as drawn: rounded to whole device pixels, so that a tick of the
  /// pulse repaints only when the ring visibly moves (about 11 times a second instead of
  /// every frame).
  qreal drawnRingDiameter() const;

  QSize sizeHint() const override { return {kSize, kSize}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QColor color_;
  VpnStatus status_ = VpnStatus::disconnected;
  qreal pulse_ = 0;
  qreal rotation_ = 0;
};

/// One of the three language switches: "JP", "EN", "ZH".
class LangButton : public QToolButton {
  Q_OBJECT

 public:
  LangButton(const QString& label, QWidget* parent = nullptr);

  void setSelected(bool selected);
  bool isSelected() const { return selected_; }

 private:
  bool selected_ = false;
};

/// The strip in place of the system title bar: it moves the window, switches the theme
/// and the language. It leaves room on the left for the window buttons.
class TitleBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 40;
  static constexpr int kWindowButtonsWidth = 78;

  explicit TitleBar(Providers& providers, QWidget* parent = nullptr);

  void setState(bool isDark, const QString& languageCode);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Providers& providers_;
  QToolButton* themeButton_;
  std::array<LangButton*, 3> langButtons_{};
  std::optional<QPoint> pressedAt_;
};

/// The main screen after the service gate: the connect button with the tunnel's state,
/// what a click will do, the last error, the time connected, the server in use and the
/// ways to the import dialog and the settings panel.
class HomeScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kRotationPeriod{3000};
  static constexpr std::chrono::milliseconds kPulsePeriod{1500};

  explicit HomeScreen(Providers& providers, QWidget* parent = nullptr);

  const QVariantAnimation& rotationController() const { return rotation_; }
  const QVariantAnimation& pulseController() const { return pulse_; }

 signals:
  /// The "import" button was pressed: open the import dialog over this screen.
  void importRequested();
  /// The "settings" button was pressed: open the settings panel over this screen.
  void settingsRequested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildContent();
  QWidget* buildErrorBox(QWidget* parent);
  QWidget* buildStats(QWidget* parent);
  QWidget* buildServerInfo(QWidget* parent);
  /// Adds a row of the server box; `last` leaves out the space below it.
  ElidedLabel* infoRow(QWidget* box, QLabel** label, bool last = false);

  bool hasValidProfile() const;
  /// Shows every watched value; runs when the profile, theme or language change.
  void rebuild();
  /// Shows the connection state only: the once-a-second tick comes through here.
  void showConnection();
  void showConnectionButton(const VpnConnectionState& state, bool validProfile);
  void showStatusText(const VpnConnectionState& state, const QString& language);
  void showServerInfo(const std::optional<SsProfile>& profile, const QString& language);
  /// Starts and stops the two clocks for `status`; runs after the frame that shows it.
  void updateAnimations(VpnStatus status);

  Providers& providers_;
  QVariantAnimation rotation_;
  QVariantAnimation pulse_;
  TitleBar* titleBar_;
  ScrollColumn* column_ = nullptr;
  ConnectButton* connectButton_ = nullptr;
  QLabel* statusText_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* errorBox_ = nullptr;
  QLabel* errorText_ = nullptr;
  QToolButton* errorClose_ = nullptr;
  QWidget* stats_ = nullptr;
  DurationLabel* duration_ = nullptr;
  QWidget* serverInfo_ = nullptr;
  std::array<QLabel*, 3> infoLabels_{};
  std::array<ElidedLabel*, 3> infoValues_{};
  QPushButton* importButton_ = nullptr;
  QPushButton* settingsButton_ = nullptr;
};

}  // namespace tarnwick
