/*
 * Builds the import card: two labelled fields with leading icons, a message line, and a fetch
 * button with a spinner laid inside it. A click on the button starts `fetch` as a detached
 * coroutine. `fetch` reads the trimmed fields, marks the dialog busy, awaits `importSubscription`
 * with the registry's services, then shows the translated outcome and, on success, closes the
 * dialog a second later. `retranslate` runs once at construction and again on every locale change,
 * and leaves the button's text alone while a fetch runs. Both coroutines hold the dialog through a
 * `QPointer`, so they touch nothing once it has been deleted.
 */
#include "screens/import_dialog.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <optional>

#include "core/fire_and_forget.h"
#include "core/l10n.h"
#include "core/theme/app_theme.h"
#include "core/theme/icon_font.h"
#include "core/theme/theme_style.h"
#include "screens/dialog_header.h"
#include "services/subscription_import.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace tarnwick {

namespace {

// Colour of the success message; failures use `StateColors::errorRed` instead.
constexpr QRgb kSuccessGreen = 0xFF10B981;
// The spinner sits inside the fetch button, so it is kept small enough to fit the button's face.
constexpr int kSpinnerDiameter = 20;
constexpr int kSpinnerStroke = 2;
/// How long a successful import stays on screen before the dialog closes itself.
constexpr auto kCloseAfterSuccess = 1s;

// A line edit with a muted grey glyph shown as an action at its leading edge; its placeholder
// comes later from `retranslate`.
QLineEdit* makeField(const QString& objectName, char16_t icon, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(objectName);
  field->addAction(glyphIcon(icon, QColor::fromRgba(StateColors::mutedGrey)),
                   QLineEdit::LeadingPosition);
  return field;
}

// Its text is left empty here and filled in by `retranslate`.
QLabel* makeFieldLabel(const QString& objectName, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  setTextRole(*label, TextRole::titleSmall);
  return label;
}

}  // namespace

// The spinner is parented to `fetchButton_`, so `fetchButton_` must already exist; the member
// order in the class declares it before `spinner_`, which guarantees this.
ImportDialog::ImportDialog(Providers& providers, QWidget* parent)
    : ModalOverlay(parent, kMaxWidth),
      providers_(providers),
      emailLabel_(makeFieldLabel(u"emailLabel"_s, card())),
      emailField_(makeField(u"emailField"_s, Icon::mailOutline, card())),
      passwordLabel_(makeFieldLabel(u"passwordLabel"_s, card())),
      passwordField_(makeField(u"passwordField"_s, Icon::vpnKey, card())),
      message_(new QLabel(card())),
      fetchButton_(new QPushButton(card())),
      spinner_(new ProgressSpinner(Qt::white, kSpinnerDiameter, kSpinnerStroke, fetchButton_)) {
  setObjectName(u"importDialog"_s);
  auto* header = new DialogHeader(Icon::fileDownload, card());
  title_ = header->title();
  closeButton_ = header->closeButton();
  // Rejecting closes the overlay, and because `ModalOverlay` sets `WA_DeleteOnClose`, the dialog
  // is then deleted.
  connect(closeButton_, &QToolButton::clicked, this, &ImportDialog::reject);

  emailField_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
  passwordField_->setEchoMode(QLineEdit::Password);

  message_->setObjectName(u"message"_s);
  message_->setWordWrap(true);
  // Stays hidden until `showMessage` sets a text; `setBusy(true)` hides it again.
  message_->hide();

  fetchButton_->setObjectName(u"fetchButton"_s);
  setComponentRole(*fetchButton_, ComponentRole::filledButton);
  fetchButton_->setCursor(Qt::PointingHandCursor);
  // Enter in a field must not press the button, as it would in a plain dialog.
  fetchButton_->setAutoDefault(false);
  fetchButton_->setDefault(false);
  // The task is detached, so the click handler returns at once while the import runs.
  connect(fetchButton_, &QPushButton::clicked, this, [this] { fireAndForget(fetch()); });
  spinner_->setObjectName(u"spinner"_s);
  spinner_->hide();
  // A layout inside the button itself centres the spinner over the button face, which `setBusy`
  // blanks while loading.
  auto* inButton = new QHBoxLayout(fetchButton_);
  inButton->setContentsMargins(0, 0, 0, 0);
  inButton->addWidget(spinner_, 0, Qt::AlignCenter);

  QVBoxLayout* column = cardLayout();
  column->setSpacing(8);
  column->addWidget(header);
  column->addSpacing(16);
  column->addWidget(emailLabel_);
  column->addWidget(emailField_);
  column->addSpacing(8);
  column->addWidget(passwordLabel_);
  column->addWidget(passwordField_);
  column->addSpacing(8);
  column->addWidget(message_);
  column->addSpacing(8);
  column->addWidget(fetchButton_);

  LocaleNotifier& locale = providers_.localeProvider();
  connect(&locale, &LocaleNotifier::stateChanged, this, &ImportDialog::retranslate);
  // Fills every text before the first show, because the locale signal only fires on later changes.
  retranslate();
  emailField_->setFocus();
  // If storage answers after the user has typed, a non-empty saved address replaces what was
  // typed.
  fireAndForget(loadSavedEmail());
}

// Reads the current language on each call. The accessible names copy the visible label texts, so
// the field and its label are announced with the same words.
void ImportDialog::retranslate() {
  const QString& language = providers_.localeProvider().state();
  title_->setText(t(u"importTitle", language));
  emailLabel_->setText(t(u"emailLabel", language));
  emailField_->setPlaceholderText(t(u"emailHint", language));
  emailField_->setAccessibleName(emailLabel_->text());
  passwordLabel_->setText(t(u"passwordLabel", language));
  passwordField_->setPlaceholderText(t(u"passwordHint", language));
  passwordField_->setAccessibleName(passwordLabel_->text());
  fetchButton_->setAccessibleName(t(u"importBtn", language));
  // While loading, the button must stay blank around the spinner; `setBusy(false)` restores its
  // text later.
  if (!isLoading_) fetchButton_->setText(t(u"importBtn", language));
}

// The dialog may be deleted while storage is awaited, so after the `co_await` only `self` is used.
// A missing or empty saved value leaves the field as it is.
QCoro::Task<void> ImportDialog::loadSavedEmail() {
  QPointer<ImportDialog> self(this);
  StorageService& storage = providers_.storageProvider();
  const std::optional<QString> saved = co_await storage.loadEmail();
  if (self == nullptr || !saved || saved->isEmpty()) co_return;
  self->emailField_->setText(*saved);
}

// Trimming makes a field of only spaces count as blank.
QCoro::Task<void> ImportDialog::fetch() {
  const QString email = emailField_->text().trimmed();
  const QString password = passwordField_->text().trimmed();
  // Messages of this fetch stay in the language it started in.
  const QString language = providers_.localeProvider().state();
  // Returns before `setBusy`, so a blank field changes nothing on screen.
  if (email.isEmpty() || password.isEmpty()) co_return;

  setBusy(true);
  QPointer<ImportDialog> self(this);
  // The import holds on to the registry's objects only, which outlive every dialog, so it
  // finishes (and stores what the user asked for) even when this dialog closes first.
  const ImportOutcome outcome =
      co_await importSubscription(providers_.apiServiceProvider(), providers_.profileProvider(),
                                  providers_.storageProvider(), email, password);
  // The dialog was deleted while waiting; the import has already finished and stored its result,
  // so only the message is dropped.
  if (self == nullptr) co_return;
  const bool succeeded = outcome == ImportOutcome::importSuccess;
  // `messageKeyOf` gives a Latin-1 key, which is translated in the language captured when the
  // fetch started.
  self->showMessage(t(QString::fromLatin1(messageKeyOf(outcome)), language), succeeded);
  if (succeeded) {
    // The raw pointer is safe to capture because the timer uses the dialog as its context, so Qt
    // drops the call if the dialog is deleted first.
    ImportDialog* dialog = self.data();
    // Bound to the dialog: a dialog the user closed meanwhile is gone and nothing fires.
    QTimer::singleShot(kCloseAfterSuccess, dialog, [dialog] {
      // Accepts only while the dialog is still shown.
      if (dialog->isVisible()) dialog->accept();
    });
  }
}

// Disabling the button blocks a second fetch while one is running.
void ImportDialog::setBusy(bool busy) {
  isLoading_ = busy;
  fetchButton_->setEnabled(!busy);
  spinner_->setVisible(busy);
  if (busy) {
    message_->hide();
    // The text is cleared so the spinner is not drawn over a label.
    fetchButton_->setText(QString());
  } else {
    // Restored in the current language, which may differ from the language the fetch started in.
    fetchButton_->setText(t(u"importBtn", providers_.localeProvider().state()));
  }
}

// Ends with `setBusy(false)`, so the button returns in the same step that the message appears.
void ImportDialog::showMessage(const QString& text, bool isSuccess) {
  const QRgb colour = isSuccess ? kSuccessGreen : StateColors::errorRed;
  message_->setStyleSheet(u"color: "_s + QColor::fromRgba(colour).name());
  // Records which kind of message is currently shown.
  message_->setProperty("isSuccess", isSuccess);
  message_->setText(text);
  message_->show();
  setBusy(false);
}

}  // namespace tarnwick
