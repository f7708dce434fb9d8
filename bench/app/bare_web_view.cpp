// The reference for the browser's memory: a bare Qt WebEngine view showing one page (the URL of
// the first argument), prepared as the application prepares its web engine. It runs until it is
// stopped.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

#include <unistd.h>

int main(int argc, char** argv) {
  // The engine refuses its sandbox as root; the application turns it off there too.
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(1024, 768);
  view.load(QUrl(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("about:blank")));
  view.show();
  return app.exec();
}
