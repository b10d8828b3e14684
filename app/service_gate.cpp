/*
 * Builds the gate that stands before the home screen. Its stacked layout holds a spinner page and
 * a scrolling welcome page, and, once the daemon is ready, the home screen as a third page. Two
 * coroutines drive it: checkService runs once on the first show, and installService runs on each
 * click of the install button. Both set checking_, installing_ and errorText_ and then call
 * render, which picks the page from those fields and the registry's ready flag. render also runs
 * on every change of the ready flag, and after retranslate on every change of language.
 */
#include "service_gate.h"

#include <QCoroTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "core/l10n.h"
#include "core/theme/app_theme.h"
#include "core/theme/icon_font.h"
#include "core/theme/theme_style.h"
#include "screens/home_screen.h"
#include "screens/screen_kit.h"

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

namespace {

// These are shown as they stand in the error box, not passed through t(), so they read the same in
// every language.
const QString kInstallFailed = u"Install failed"_s;
const QString kDaemonStartFailed = u"Daemon start failed"_s;
const QString kIpcConnectFailed = u"IPC connect failed"_s;

/// A rounded box around `label`, named `name`, with the look `rules` (fill, border).
/// The box's layout gives the padding, so the wrapped text keeps its height.
QFrame* boxAround(QLabel* label, const QString& name, const QString& rules) {
  // The box takes the label's current parent, so the label must already have one; adding the label
  // to the box's layout then moves it into the box.
  auto* box = new QFrame(label->parentWidget());
  box->setObjectName(name);
  // The selector names the object, so the fill, border and radius apply to this frame only and not
  // to the QLabel inside it, although QLabel is a QFrame too.
  box->setStyleSheet(u"QFrame#"_s + name + u" { "_s + rules + u" border-radius: 12px; }"_s);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->addWidget(label);
  return box;
}

// A centered, word-wrapped label, used for every multi-line text of the welcome page.
QLabel* wrappingLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

// The icon sits in a fixed 44x44 square around a size-22 glyph, and the text column takes the
// row's stretch (factor 1), so a long description wraps instead of widening the row.
FeatureRow::FeatureRow(char16_t icon, QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), description_(new QLabel(this)) {
  auto* square = glyphLabel(icon, 22, QColor::fromRgba(StateColors::accentViolet), this);
  square->setFixedSize(44, 44);
  square->setStyleSheet(
      u"color: #ff7c3aed; background-color: rgba(124, 58, 237, 0.1); "
      u"border-radius: 12px;"_s);
  title_->setFont(uiFont(14, 600));
  description_->setFont(uiFont(12));
  setTextColor(*description_, QColor::fromRgba(StateColors::mutedGrey));
  description_->setWordWrap(true);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(title_);
  texts->addWidget(description_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(square, 0, Qt::AlignVCenter);
  row->addLayout(texts, 1);
}

// Called by ServiceGate::retranslate on each language change; the row keeps no translation keys of
// its own.
void FeatureRow::setTexts(const QString& title, const QString& description) {
  title_->setText(title);
  description_->setText(description);
}

// The checking page is added first, so the stack shows it until render runs; the home screen is
// added later as a third page.
ServiceGate::ServiceGate(Providers& providers, QWidget* parent)
    : QWidget(parent), providers_(providers), pages_(new QStackedLayout(this)) {
  setObjectName(u"serviceGate"_s);
  checkingPage_ = buildCheckingPage();
  welcomePage_ = buildWelcomePage();
  pages_->addWidget(checkingPage_);
  pages_->addWidget(welcomePage_);
  connect(&providers_.serviceReadyProvider(), &StateNotifier::stateChanged, this,
          &ServiceGate::render);
  // Texts are retranslated before rendering, so render's button label and the refitted column use
  // the new language.
  connect(&providers_.localeProvider(), &StateNotifier::stateChanged, this, [this] {
    retranslate();
    render();
  });
  // The first pass fills the texts and picks the page for the state at construction; if the ready
  // flag is already true, the home screen is made right here.
  retranslate();
  render();
}

QWidget* ServiceGate::buildCheckingPage() {
  auto* page = new QWidget(this);
  page->setObjectName(u"serviceGateChecking"_s);
  auto* spinner = new ProgressSpinner(QColor::fromRgba(StateColors::accentViolet), 36, 4, page);
  spinner->setObjectName(u"serviceGateSpinner"_s);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(spinner, 0, Qt::AlignCenter);
  return page;
}

QWidget* ServiceGate::buildWelcomePage() {
  // welcomeColumn_ keeps the column so that retranslate and render can call fit() after texts
  // change; the page the stack holds is the scroll area returned below.
  auto* column = new ScrollColumn;
  welcomeColumn_ = column;
  column->setObjectName(u"welcomeColumn"_s);
  auto* scroll = scrollAreaAround(column, this);
  scroll->setObjectName(u"welcomeView"_s);

  auto* emblem = glyphLabel(Icon::shield, 72, QColor::fromRgba(StateColors::accentViolet), column);
  emblem->setObjectName(u"welcomeEmblem"_s);
  title_ = wrappingLabel(column);
  title_->setObjectName(u"welcomeTitle"_s);
  title_->setFont(uiFont(22, 700));
  subtitle_ = wrappingLabel(column);
  subtitle_->setObjectName(u"welcomeSubtitle"_s);
  subtitle_->setFont(uiFont(13));
  setTextColor(*subtitle_, QColor::fromRgba(StateColors::lightViolet));
  // There are three rows to match the three key pairs that retranslate walks by index; if one
  // count changes without the other, at() throws std::out_of_range.
  features_ = {new FeatureRow(Icon::speed, column), new FeatureRow(Icon::lockOutline, column),
               new FeatureRow(Icon::touchApp, column)};
  for (std::size_t i = 0; i < features_.size(); ++i) {
    // Names run from 1: featureRow1, featureRow2, featureRow3.
    features_.at(i)->setObjectName(u"featureRow"_s + QString::number(i + 1));
  }
  setupNote_ = wrappingLabel(column);
  setupNote_->setObjectName(u"serviceSetupNote"_s);
  setTextRole(*setupNote_, TextRole::bodySmall);
  QFrame* setupBox = boxAround(setupNote_, u"serviceSetupBox"_s,
                               u"background-color: rgba(124, 58, 237, 0.06); "
                               u"border: 1px solid rgba(124, 58, 237, 0.2);"_s);
  errorLabel_ = wrappingLabel(column);
  errorLabel_->setObjectName(u"serviceGateError"_s);
  errorLabel_->setFont(uiFont(13));
  // Selectable, so the user can copy the failure text.
  errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColor(*errorLabel_, QColor::fromRgba(StateColors::errorRed));
  // render hides this box whenever errorText_ is empty; only installService ever sets errorText_,
  // so the box appears only after a failed install.
  errorBox_ = boxAround(errorLabel_, u"serviceGateErrorBox"_s,
                        u"background-color: #fffef2f2; border: 1px solid #fffecaca;"_s);

  installButton_ = new QPushButton(column);
  installButton_->setObjectName(u"installServiceButton"_s);
  setComponentRole(*installButton_, ComponentRole::filledButton);
  // Tab focus only: the button can be reached by Tab but does not take focus when clicked.
  installButton_->setFocusPolicy(Qt::TabFocus);
  pressOnReturn(*installButton_);
  // The spinner lives inside the button; while installing_ is set, render clears the button text
  // and shows the spinner.
  installSpinner_ = new ProgressSpinner(Qt::white, 20, 2, installButton_);
  installSpinner_->setObjectName(u"installServiceSpinner"_s);
  auto* buttonContent = new QHBoxLayout(installButton_);
  buttonContent->addWidget(installSpinner_, 0, Qt::AlignCenter);
  // The click does not wait for the install to finish; installService sets installing_ and
  // renders, which disables the button while the install runs.
  connect(installButton_, &QPushButton::clicked, this, [this] { fireAndForget(installService()); });

  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(32, 24, 32, 24);
  layout->setSpacing(0);
  // Stretches above and below center the content vertically when it is shorter than the view.
  layout->addStretch(1);
  layout->addWidget(emblem, 0, Qt::AlignHCenter);
  layout->addSpacing(16);
  layout->addWidget(title_);
  layout->addSpacing(6);
  layout->addWidget(subtitle_);
  layout->addSpacing(24);
  for (FeatureRow* row : features_) {
    layout->addWidget(row);
    layout->addSpacing(12);
  }
  layout->addSpacing(8);
  layout->addWidget(setupBox);
  layout->addSpacing(16);
  layout->addWidget(errorBox_);
  layout->addSpacing(16);
  layout->addWidget(installButton_);
  layout->addStretch(1);
  return scroll;
}

void ServiceGate::retranslate() {
  // The locale state is the language code passed to every t() lookup.
  const QString lang = providers_.localeProvider().state();
  title_->setText(t(u"welcomeTitle"_s, lang));
  subtitle_->setText(t(u"welcomeSubtitle"_s, lang));
  const std::array<std::pair<QString, QString>, 3> features{{
      {u"feature1"_s, u"feature1Desc"_s},
      {u"feature2"_s, u"feature2Desc"_s},
      {u"feature3"_s, u"feature3Desc"_s},
  }};
  for (std::size_t i = 0; i < features.size(); ++i) {
    features_.at(i)->setTexts(t(features.at(i).first, lang), t(features.at(i).second, lang));
  }
  setupNote_->setText(t(u"serviceSetupDesc"_s, lang));
  installButton_->setAccessibleName(t(u"installService"_s, lang));
  installButton_->setAccessibleDescription(t(u"serviceSetupDesc"_s, lang));
  // Refit after the text change, since wrapped labels may now need a different height.
  welcomeColumn_->fit();
}

void ServiceGate::render() {
  // A ready daemon wins over every other field. The first time, the home screen is created, made
  // current and announced; later calls return at once, so homeScreenShown is emitted only once.
  if (providers_.serviceReadyProvider().state()) {
    if (home_ == nullptr) {
      home_ = new HomeScreen(providers_, this);
      pages_->addWidget(home_);
      pages_->setCurrentWidget(home_);
      emit homeScreenShown(home_);
    }
    return;
  }
  // While the quiet check runs only the spinner shows; the welcome page appears only after a check
  // that ended without readiness.
  if (checking_) {
    pages_->setCurrentWidget(checkingPage_);
    return;
  }
  // An empty errorText_ clears the label and hides its box.
  errorLabel_->setText(errorText_.value_or(QString()));
  errorBox_->setVisible(errorText_.has_value());
  // The label gives way to the spinner while an installation runs.
  installButton_->setText(
      installing_ ? QString() : t(u"installService"_s, providers_.localeProvider().state()));
  installButton_->setEnabled(!installing_);
  installSpinner_->setVisible(installing_);
  pages_->setCurrentWidget(welcomePage_);
  welcomeColumn_->fit();
}

void ServiceGate::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A registry that already has the daemon ready needs no check.
  if (checkStarted_ || providers_.serviceReadyProvider().state()) return;
  // Set before the check starts, so a later hide and show does not start a second check.
  checkStarted_ = true;
  fireAndForget(checkService());
}

// Turns a thrown exception into a reported error and a false result, so the flows below only ever
// see true or false.
QCoro::Task<bool> ServiceGate::succeeded(QCoro::Task<bool> step) {
  try {
    const bool result = co_await step;
    co_return result;
  } catch (...) {
    reportUnhandledError(std::current_exception());
    co_return false;
  }
}

QCoro::Task<void> ServiceGate::checkService() {
  // The gate may be destroyed during any wait; its own fields are touched after the waits only
  // when this pointer is still set.
  QPointer<ServiceGate> self(this);
  checking_ = true;
  errorText_.reset();
  render();
  // The registry outlives every screen, so these stay valid across the waits.
  ServiceInstaller& installer = providers_.serviceInstallerProvider();
  ServiceIpc& ipc = providers_.serviceIpcProvider();
  MutableState<bool>& ready = providers_.serviceReadyProvider();

  // This is false when nothing answers and no plist is installed; the welcome page is then left
  // for the user to install.
  const bool daemonReady = co_await succeeded(installer.ensureReady());
  if (daemonReady) {
    bool connected = co_await succeeded(ipc.connect());
    // One retry after kSettleTime (2 seconds) covers a daemon that was just restarted and is not
    // yet accepting connections.
    if (!connected) {
      co_await QCoro::sleepFor(kSettleTime);
      connected = co_await succeeded(ipc.connect());
    }
    // The flag is set before the self check, since the registry outlives the gate; the
    // constructor's connection then renders the home screen.
    if (connected) ready.setState(true);
  }
  if (!self) co_return;
  // Also reached after ready was set; render then returns early because home_ already exists.
  checking_ = false;
  render();
}

// Each stage runs only if the one before succeeded, and the first failure picks the error text:
// install, then start, then one connection attempt after kSettleTime, with no retry.
QCoro::Task<void> ServiceGate::installService() {
  QPointer<ServiceGate> self(this);
  installing_ = true;
  errorText_.reset();
  render();
  ServiceInstaller& installer = providers_.serviceInstallerProvider();
  ServiceIpc& ipc = providers_.serviceIpcProvider();
  MutableState<bool>& ready = providers_.serviceReadyProvider();

  std::optional<QString> failure;
  const bool installed = co_await succeeded(installer.install());
  if (!installed) {
    failure = kInstallFailed;
  } else {
    const bool started = co_await succeeded(installer.start());
    if (!started) {
      failure = kDaemonStartFailed;
    } else {
      co_await QCoro::sleepFor(kSettleTime);
      const bool connected = co_await succeeded(ipc.connect());
      if (!connected) failure = kIpcConnectFailed;
    }
  }
  // As in checkService, the ready flag is set before the self check.
  if (!failure) ready.setState(true);
  if (!self) co_return;
  installing_ = false;
  // On success errorText_ stays empty, and the ready flag has already switched the gate to the
  // home screen.
  errorText_ = failure;
  render();
}

}  // namespace tarnwick
