#include <QApplication>
#include <QLocale>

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
  tarnwick::loadIconFont();

  tarnwick::Providers providers;
  tarnwick::TarnwickDesktopApp root(providers);
  tarnwick::prepareMainWindow(root);
  return QApplication::exec();
}
