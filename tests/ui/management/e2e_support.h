// What the end-to-end tests of the management screens share: the program's controller as the
// privileged program builds it (fresh application folder), a box presenter that answers OK or
// "Yes" and keeps the texts, and connection-profile documents naming a test gateway.
#pragma once

#include "app/app_controller.h"
#include "app/process_entry.h"
#include "appcore/resource.h"
#include "appcore/ui_seams.h"
#include "tests/app/support/test_gateway_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QtTest>

#include <unistd.h>

namespace e2e {

class E2eApp : public AppController {
 public:
  using AppController::AppController;
  using AppController::mainWidget;
  using AppController::qoraController;
};

inline E2eApp* App() { return static_cast<E2eApp*>(QCoreApplication::instance()); }

class RecordingBox : public uiseam::MessageBox {
 public:
  bool showMessage(AppTypes::MBIcon, const QString& text, int, bool) override {
    texts << QTextDocumentFragment::fromHtml(text).toPlainText();
    return true;
  }
  QStringList texts;
};

// A profile document with one profile and one agent identity for the gateway.
inline QByteArray ProfileDocument(const QString& name, const QString& agentName, const TestGatewayProcess& gw) {
  const QJsonObject doc{
      {"Zavrids", QJsonArray{QJsonObject{{"Name", agentName}, {"Zavrid", gw.agentInfo()}}}},
      {"Profiles", QJsonArray{QJsonObject{{"Name", name}, {"Host", gw.host()}, {"Port", gw.port()}, {"Zavrid", agentName}}}}};
  return QJsonDocument(doc).toJson();
}

// The test's main: an X display under xvfb-run (offscreen otherwise) and a fresh application
// folder, then the test object runs inside the program's controller.
template <class Test>
int Run(int argc, char** argv) {
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
  QTemporaryDir dir;
  qputenv("QORA_APP_DIR", (dir.path() + "/app").toUtf8());
  qputenv("QORA_RUNTIME_DIR", (dir.path() + "/run").toUtf8());
  // As the program does: a root process runs its web engine without the sandbox.
  ProcessEntry::PreparePrivilegedProcess(geteuid() == 0);
  Resource::GetInstance();
  int result = 0;
  {
    E2eApp app(argc, argv);
    Test test;
    result = QTest::qExec(&test, argc, argv);
  }
  Resource::DestroyInstance();
  return result;
}

}  // namespace e2e
