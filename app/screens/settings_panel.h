#pragma once

#include <qcoro/qcorotask.h>

#include <QFrame>
#include <QLabel>
#include <memory>

#include "core/url_opener.h"
#include "providers/providers.h"
#include "screens/dialog_header.h"
#include "screens/modal_overlay.h"
#include "screens/panel_row.h"

namespace tarnwick {

/// The small panel behind the settings button: delete the stored profile, open the
/// operator's web site or contact page, remove the daemon service, and the app's version.
/// It keeps nothing of its own: it follows the stored profile and the language.
class SettingsPanel : public ModalOverlay {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 380;
  static inline const QString kVersionLine = QStringLiteral("Tarnwick VPN v1.0.0 (macOS)");

  SettingsPanel(Providers& providers, QWidget* parent,
                std::unique_ptr<UrlOpener> urlOpener = std::make_unique<DesktopUrlOpener>());

 private:
  void retranslate();
  void followProfile();
  void deleteProfile();
  QCoro::Task<void> uninstall();

  Providers& providers_;
  std::unique_ptr<UrlOpener> urlOpener_;
  DialogHeader* header_;
  PanelRow* deleteRow_;
  QFrame* deleteDivider_;
  PanelRow* websiteRow_;
  PanelRow* contactRow_;
  PanelRow* uninstallRow_;
};

}  // namespace tarnwick
