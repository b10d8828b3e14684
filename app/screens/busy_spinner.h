#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace tarnwick {

/// A small turning arc that says "under way". It turns only while it is shown, so a
/// hidden spinner schedules nothing.
class BusySpinner : public QWidget {
  Q_OBJECT

 public:
  BusySpinner(int diameter, QColor color, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor color_;
  QVariantAnimation turn_;
};

}  // namespace tarnwick
