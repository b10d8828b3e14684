#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QWidget>

namespace tarnwick {

/// The platform's interface font in `pixelSize` and `weight`.
QFont uiFont(int pixelSize, int weight = 400);

/// Draws a label's text in a colour that stays the same in both themes.
void setTextColor(QWidget& widget, QColor color);

/// A label that shows one icon of the icon font.
QLabel* glyphLabel(char16_t glyph, int pixelSize, QColor color, QWidget* parent);

/// Lets Return and Enter press `button` as Space does, so every control works from the
/// keyboard alone.
void pressOnReturn(QAbstractButton& button);

/// The content of a vertically scrolling column. It asks for the height that its wrapped
/// texts need at its width, so that a short window scrolls instead of squashing them.
class ScrollColumn : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  /// Takes the height the content needs now; call it after showing, hiding or changing
  /// texts, which Qt does not report to the scroll area for wrapped texts.
  void fit();

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

/// A borderless area that scrolls `column` vertically only, both transparent over the
/// window's background.
QScrollArea* scrollAreaAround(ScrollColumn* column, QWidget* parent);

/// Digits that keep their width while they change, so a counting time does not wobble.
class DurationLabel : public QWidget {
  Q_OBJECT

 public:
  explicit DurationLabel(QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int cellWidth() const;

  QString text_;
};

/// A one-line text that ends in an ellipsis when its space is too narrow.
class ElidedLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return text_; }
  /// What is drawn at the current width.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

/// A circular progress indicator that turns for as long as it is shown.
class ProgressSpinner : public QWidget {
  Q_OBJECT

 public:
  ProgressSpinner(QColor color, int diameter, int strokeWidth, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  bool isTurning() const { return turn_.state() == QAbstractAnimation::Running; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor color_;
  int diameter_;
  int strokeWidth_;
  QVariantAnimation turn_;
};

}  // namespace tarnwick
