// The reference for the application's start-up and memory: the least Qt widgets program that
// shows one window, built with the same compiler, flags and Qt as the application. It runs until
// it is stopped.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel window(QStringLiteral("minimal window"));
  window.resize(729, 521);
  window.show();
  return app.exec();
}
