#include "screens/modal_overlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "core/theme/theme_style.h"

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

namespace {

/// The dimming behind every modal dialog: black at 54 %.
constexpr QRgb kScrim = 0x8A000000;
/// The least space between the card and the window's edges.
constexpr int kWindowMargin = 24;
constexpr int kCardPadding = 24;

}  // namespace

ModalOverlay::ModalOverlay(QWidget* parent, int maxCardWidth)
    : QDialog(parent != nullptr ? parent->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      window_(parent != nullptr ? parent->window() : nullptr),
      card_(new QFrame(this)),
      cardLayout_(new QVBoxLayout(card_)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_TranslucentBackground);
  setModal(true);

  card_->setObjectName(u"card"_s);
  setComponentRole(*card_, ComponentRole::card);
  card_->setMaximumWidth(maxCardWidth);
  card_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  cardLayout_->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kWindowMargin, kWindowMargin, kWindowMargin, kWindowMargin);
  outer->addStretch();
  // Bounded by its maximum width, the card sits centred in the space it is given.
  outer->addWidget(card_);
  outer->addStretch();

  if (window_ != nullptr) window_->installEventFilter(this);
  // Placed before the first show, so that the dialog is not first centred on its own.
  coverWindow();
}

void ModalOverlay::showEvent(QShowEvent* event) {
  coverWindow();
  QDialog::showEvent(event);
}

void ModalOverlay::coverWindow() {
  if (window_ == nullptr) return;
  setGeometry(window_->geometry());
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    coverWindow();
  }
  return QDialog::eventFilter(watched, event);
}

void ModalOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(kScrim));
}

void ModalOverlay::mousePressEvent(QMouseEvent* event) {
  if (!card_->geometry().contains(event->position().toPoint())) {
    reject();
    return;
  }
  QDialog::mousePressEvent(event);
}

}  // namespace tarnwick
