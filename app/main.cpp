/*
 * Builds the application, the provider registry and the root widget in that order, then runs the
 * event loop.
 */
#include <QApplication>

#include "tarnwick_desktop_app.h"
#include "window_setup.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  tarnwick::prepareApplication();
  tarnwick::Providers providers;
  tarnwick::TarnwickDesktopApp root(providers);
  tarnwick::prepareMainWindow(root);
  return QApplication::exec();
}
