/*
 * Builds the settings card: a header, then rows for deleting the profile, the website, the contact
 * page and uninstalling the service, and a version line. Row clicks go to the profile holder, the
 * owned URL opener or the service installer. The panel follows the locale provider for its texts,
 * and the profile holder for whether the delete row and its divider are shown. Both are applied
 * once in the constructor and again on each change signal.
 */
#include "screens/settings_panel.h"

#include <QPointer>
#include <QVBoxLayout>
#include <utility>

#include "core/fire_and_forget.h"
#include "core/l10n.h"
#include "core/operator_urls.h"
#include "core/theme/app_theme.h"
#include "core/theme/icon_font.h"
#include "core/theme/theme_style.h"

using namespace Qt::Literals::StringLiterals;

namespace tarnwick {

namespace {

// A plain frame; its look comes entirely from the divider role.
QFrame* makeDivider(QWidget* parent) {
  auto* divider = new QFrame(parent);
  setComponentRole(*divider, ComponentRole::divider);
  return divider;
}

// The object name set here lets each row be found by name.
PanelRow* makeRow(const QString& objectName, char16_t icon, std::optional<QColor> color,
                  QWidget* parent) {
  auto* row = new PanelRow(icon, std::move(color), parent);
  row->setObjectName(objectName);
  return row;
}

}  // namespace

// The delete row is drawn red and the uninstall row grey; the others pass no colour and use the
// theme's text colour.
SettingsPanel::SettingsPanel(Providers& providers, QWidget* parent,
                             std::unique_ptr<UrlOpener> urlOpener)
    : ModalOverlay(parent, kMaxWidth),
      providers_(providers),
      urlOpener_(std::move(urlOpener)),
      header_(new DialogHeader(Icon::settings, card())),
      deleteRow_(makeRow(u"deleteRow"_s, Icon::deleteOutline,
                         QColor::fromRgba(StateColors::errorRed), card())),
      deleteDivider_(makeDivider(card())),
      websiteRow_(makeRow(u"websiteRow"_s, Icon::language, std::nullopt, card())),
      contactRow_(makeRow(u"contactRow"_s, Icon::mailOutline, std::nullopt, card())),
      uninstallRow_(makeRow(u"uninstallRow"_s, Icon::deleteForever,
                            QColor::fromRgba(StateColors::mutedGrey), card())) {
  setObjectName(u"settingsPanel"_s);
  connect(header_->closeButton(), &QToolButton::clicked, this, &SettingsPanel::reject);
  connect(deleteRow_, &PanelRow::clicked, this, &SettingsPanel::deleteProfile);
  // `urlOpener_` is owned by the panel, so it exists for as long as these connections can fire.
  connect(websiteRow_, &PanelRow::clicked, this, [this] { urlOpener_->open(websiteUrl()); });
  connect(contactRow_, &PanelRow::clicked, this, [this] { urlOpener_->open(contactPageUrl()); });
  // Detached: the click returns at once, and `uninstall` closes the panel when it finishes.
  connect(uninstallRow_, &PanelRow::clicked, this, [this] { fireAndForget(uninstall()); });

  auto* version = new QLabel(kVersionLine, card());
  version->setObjectName(u"versionLine"_s);
  version->setAlignment(Qt::AlignCenter);
  setTextRole(*version, TextRole::labelSmall);

  QVBoxLayout* column = cardLayout();
  // These margins replace the 24-pixel padding set by `ModalOverlay`.
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(4);
  column->addWidget(header_);
  column->addWidget(makeDivider(card()));
  column->addWidget(deleteRow_);
  column->addWidget(deleteDivider_);
  column->addWidget(websiteRow_);
  column->addWidget(contactRow_);
  column->addWidget(makeDivider(card()));
  column->addWidget(uninstallRow_);
  column->addSpacing(8);
  column->addWidget(version);

  connect(&providers_.localeProvider(), &LocaleNotifier::stateChanged, this,
          &SettingsPanel::retranslate);
  // Following the profile holder means a profile removed elsewhere also hides the delete row while
  // the panel is open.
  connect(&providers_.profileProvider(), &ProfileNotifier::stateChanged, this,
          &SettingsPanel::followProfile);
  retranslate();
  followProfile();
}

void SettingsPanel::retranslate() {
  const QString& language = providers_.localeProvider().state();
  header_->setTitle(t(u"settings", language));
  deleteRow_->setText(t(u"deleteProfile", language));
  websiteRow_->setText(t(u"website", language));
  contactRow_->setText(t(u"contact", language));
  uninstallRow_->setText(t(u"uninstallService", language));
}

// A profile that is present but not valid counts as absent, so the row and its divider stay
// hidden.
void SettingsPanel::followProfile() {
  const std::optional<SsProfile>& profile = providers_.profileProvider().state();
  const bool deletable = profile && profile->isValid();
  deleteRow_->setVisible(deletable);
  deleteDivider_->setVisible(deletable);
}

void SettingsPanel::deleteProfile() {
  // The home screen follows the profile holder; the panel need not wait for the store.
  fireAndForget(providers_.profileProvider().deleteProfile());
  // Closes the panel at once; because of `WA_DeleteOnClose` it is then deleted.
  accept();
}

QCoro::Task<void> SettingsPanel::uninstall() {
  // The panel can close and be deleted while the installer is awaited, so afterwards only `self`
  // is used.
  QPointer<SettingsPanel> self(this);
  // Whatever the outcome (removed, failed, prompt cancelled) the panel says nothing: the
  // control link notices a daemon that has gone by itself.
  const bool removed = co_await providers_.serviceInstallerProvider().uninstall();
  Q_UNUSED(removed);
  // Closes the panel only if it is still alive and shown.
  if (self != nullptr && self->isVisible()) self->accept();
}

}  // namespace tarnwick
