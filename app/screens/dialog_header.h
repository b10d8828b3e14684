#pragma once

#include <QLabel>
#include <QString>
#include <QToolButton>
#include <QWidget>

namespace tarnwick {

/// The top row of the app's dialogs: an icon in the accent colour, the title, and at the
/// far end a close button that is enabled at all times.
class DialogHeader : public QWidget {
  Q_OBJECT

 public:
  DialogHeader(char16_t icon, QWidget* parent);

  void setTitle(const QString& title) { title_->setText(title); }
  QLabel* title() const { return title_; }
  QToolButton* closeButton() const { return close_; }

 private:
  QLabel* title_;
  QToolButton* close_;
};

}  // namespace tarnwick
