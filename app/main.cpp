#include <QApplication>
#include <QLocale>

#include "core/app_log.h"
#include "core/theme/icon_font.h"
#include "tarnwick_desktop_app.h"
#include "window_setup.h"

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QGuiApplication::setApplicationDisplayName(u"Tarnwick VPN"_s);
  // The toolkit's own texts and formats stay US English; the app's texts come from its
  // catalogue in the user's chosen language.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Without the font the icons show as boxes; the app still works, so it only says so.
  if (!tarnwick::loadIconFont()) tarnwick::appLog(u"[App] Icon font missing from the resources"_s);

  tarnwick::Providers providers;
  tarnwick::TarnwickDesktopApp root(providers);
  tarnwick::prepareMainWindow(root);
  return QApplication::exec();
}
