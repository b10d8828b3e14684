#pragma once

#include <qcoro/qcorotask.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QString>
#include <QWidget>
#include <array>
#include <chrono>
#include <optional>

#include "providers/providers.h"

namespace tarnwick {

class HomeScreen;
class ProgressSpinner;
class ScrollColumn;

/// One line of the welcome view: an icon in a tinted square, a title and a description.
class FeatureRow : public QWidget {
  Q_OBJECT

 public:
  FeatureRow(char16_t icon, QWidget* parent = nullptr);

  void setTexts(const QString& title, const QString& description);

 private:
  QLabel* title_;
  QLabel* description_;
};

/// The first screen: makes sure the daemon is installed, running and connected before
/// anything else shows. On start it checks quietly; when that fails it welcomes the user
/// and offers one button that installs and starts the daemon. Once the daemon is ready
/// the gate shows the home screen as its content for the rest of the run.
class ServiceGate : public QWidget {
  Q_OBJECT

 public:
  /// How long the daemon gets between coming up and the next connection attempt.
  static constexpr std::chrono::seconds kSettleTime{2};

  explicit ServiceGate(Providers& providers, QWidget* parent = nullptr);

  /// The home screen once the daemon is ready; null before.
  HomeScreen* homeScreen() const { return home_; }

 signals:
  /// The home screen has taken the gate's place.
  void homeScreenShown(tarnwick::HomeScreen* home);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildCheckingPage();
  QWidget* buildWelcomePage();
  /// Shows what the state asks for; runs on every change of it, the flag or the language.
  void render();
  void retranslate();
  QCoro::Task<void> checkService();
  QCoro::Task<void> installService();
  /// One step of the flows; an operation that fails outright counts as a false result.
  static QCoro::Task<bool> succeeded(QCoro::Task<bool> step);

  Providers& providers_;
  // The three fields of the screen's state.
  bool checking_ = true;
  bool installing_ = false;
  std::optional<QString> errorText_;

  bool checkStarted_ = false;
  QStackedLayout* pages_;
  QWidget* checkingPage_;
  QWidget* welcomePage_;
  ScrollColumn* welcomeColumn_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  std::array<FeatureRow*, 3> features_{};
  QLabel* setupNote_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QFrame* errorBox_ = nullptr;
  QPushButton* installButton_ = nullptr;
  ProgressSpinner* installSpinner_ = nullptr;
  HomeScreen* home_ = nullptr;
};

}  // namespace tarnwick
