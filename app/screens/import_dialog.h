#pragma once

#include <qcoro/qcorotask.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QToolButton>

#include "providers/providers.h"
#include "screens/modal_overlay.h"
#include "screens/screen_kit.h"

namespace tarnwick {

/// The one way a profile enters the app: the user types the e-mail address of a
/// subscription and the password the operator sent, and the dialog fetches the matching
/// connection from the subscription service, stores it and closes. The new profile
/// reaches the screens through the profile holder, not through the dialog.
class ImportDialog : public ModalOverlay {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 400;

  ImportDialog(Providers& providers, QWidget* parent);

  /// The fetch button's action. Does nothing while either field is blank.
  QCoro::Task<void> fetch();

 private:
  QCoro::Task<void> loadSavedEmail();
  void retranslate();
  void setBusy(bool busy);
  void showMessage(const QString& text, bool isSuccess);

  Providers& providers_;
  QLabel* title_;
  QToolButton* closeButton_;
  QLabel* emailLabel_;
  QLineEdit* emailField_;
  QLabel* passwordLabel_;
  QLineEdit* passwordField_;
  QLabel* message_;
  QPushButton* fetchButton_;
  ProgressSpinner* spinner_;
  bool isLoading_ = false;
};

}  // namespace tarnwick
