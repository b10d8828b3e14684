#pragma once

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

/// A modal dialog drawn as a rounded card over a dimmed copy of the window it belongs to,
/// the way the app's dialogs look everywhere. It covers that window exactly, follows it
/// when it moves or resizes, and closes on a click outside the card or on Escape. It is
/// deleted when it closes, so each opening makes a fresh one.
class ModalOverlay : public QDialog {
  Q_OBJECT

 public:
  /// `parent` is any widget of the window to cover; the card is at most `maxCardWidth`
  /// wide and narrower when the window is.
  ModalOverlay(QWidget* parent, int maxCardWidth);

  /// The card; subclasses put their content into `cardLayout()`.
  QFrame* card() const { return card_; }
  QVBoxLayout* cardLayout() const { return cardLayout_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void coverWindow();

  QPointer<QWidget> window_;
  QFrame* card_;
  QVBoxLayout* cardLayout_;
};

}  // namespace tarnwick
