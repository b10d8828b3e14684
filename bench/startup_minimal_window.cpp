// The baseline of the start-up benchmark: the least a Qt Widgets program of the app's
// window size can show, one label in the default language's script. It links Qt
// Widgets only. Started by app_startup.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "first_frame_probe.h"

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(u"接続されていません"_s, &window), 0, Qt::AlignCenter);
  window.resize(420, 680);
  new tarnwick::bench::FirstFrameProbe(window);
  window.show();
  return QApplication::exec();
}
