#include "screens/dialog_header.h"

#include <QHBoxLayout>

#include "core/theme/app_theme.h"
#include "core/theme/icon_font.h"

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

namespace {

constexpr int kIconSize = 24;
constexpr int kTitleWeight = 600;

}  // namespace

DialogHeader::DialogHeader(char16_t icon, QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), close_(new QToolButton(this)) {
  auto* mark = new QLabel(this);
  mark->setObjectName(u"headerIcon"_s);
  mark->setFont(iconFont(kIconSize));
  mark->setText(QString(QChar(icon)));
  mark->setStyleSheet(u"color: "_s + QColor::fromRgba(StateColors::accentViolet).name());

  // Title medium, made bolder; the font is the same in both themes and the colour comes
  // from the palette, so it follows the theme by itself.
  TextStyle titleStyle = AppTheme::light().textTheme.titleMedium;
  titleStyle.weight = kTitleWeight;
  title_->setObjectName(u"title"_s);
  title_->setFont(titleStyle.font(title_->font()));

  close_->setObjectName(u"closeButton"_s);
  close_->setIcon(glyphIcon(Icon::close));
  close_->setIconSize(QSize(kIconSize, kIconSize));
  close_->setAutoRaise(true);
  close_->setCursor(Qt::PointingHandCursor);
  close_->setFocusPolicy(Qt::StrongFocus);
  close_->setAccessibleName(u"Close"_s);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(mark);
  row->addWidget(title_, 1);
  row->addWidget(close_);
}

}  // namespace tarnwick
