// The app's start-up exactly as its main() runs it, with a probe that reports the
// first painted frame and the resident memory after it. Started by app_startup.

#include <QApplication>
#include <QLocale>

#include "core/app_log.h"
#include "core/theme/icon_font.h"
#include "first_frame_probe.h"
#include "tarnwick_desktop_app.h"
#include "window_setup.h"

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QGuiApplication::setApplicationDisplayName(u"Tarnwick VPN"_s);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  if (!tarnwick::loadIconFont()) tarnwick::appLog(u"[App] Icon font missing from the resources"_s);

  tarnwick::Providers providers;
  tarnwick::TarnwickDesktopApp root(providers);
  new tarnwick::bench::FirstFrameProbe(root);
  tarnwick::prepareMainWindow(root);
  return QApplication::exec();
}
