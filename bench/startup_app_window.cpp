// The app's start-up exactly as its main() runs it, with a probe that reports the
// first painted frame and the resident memory after it. Started by app_startup.

#include <QApplication>

#include "first_frame_probe.h"
#include "tarnwick_desktop_app.h"
#include "window_setup.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  tarnwick::prepareApplication();
  tarnwick::Providers providers;
  tarnwick::TarnwickDesktopApp root(providers);
  new tarnwick::bench::FirstFrameProbe(root);
  tarnwick::prepareMainWindow(root);
  return QApplication::exec();
}
