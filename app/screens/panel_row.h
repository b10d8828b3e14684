#pragma once

#include <QAbstractButton>
#include <QColor>
#include <optional>

namespace tarnwick {

/// One compact, wholly clickable row of a panel: an icon at the start and a text of
/// size 14. Without a colour of its own it draws in the theme's text colour.
class PanelRow : public QAbstractButton {
  Q_OBJECT

 public:
  PanelRow(char16_t icon, std::optional<QColor> color, QWidget* parent);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QColor foreground() const;

  char16_t icon_;
  std::optional<QColor> color_;
  bool hovered_ = false;
};

}  // namespace tarnwick
