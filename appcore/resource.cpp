/*
 * Creates the single Resource on the first GetInstance call, which also registers the compiled
 * resources and fills the static build strings, so they stay empty until then.
 */
#include "appcore/resource.h"

#include <QtGlobal>
#include <QDir>

Resource* Resource::mpResource = nullptr;
QString Resource::mqszBuildClient;
QString Resource::mqszBuildVersion;
QString Resource::mqszBuildTargetName;

// The compiled resources live in a static library: they are registered explicitly here.
static void registerCompiledResources() {
  // Q_INIT_RESOURCE must not be used inside a namespace, hence this wrapper at file scope.
  Q_INIT_RESOURCE(qora_resources);
}

Resource* Resource::GetInstance() {
  if (!mpResource) {
    mpResource = new Resource();
    registerCompiledResources();
    mqszBuildClient = QString::number(8);
    mqszBuildVersion = QStringLiteral("%1").arg(QStringLiteral("25.10.03"));
    mqszBuildTargetName = QStringLiteral("%1").arg(QStringLiteral("Trevana"));
  }
  return mpResource;
}

void Resource::DestroyInstance() {
  delete mpResource;
  mpResource = nullptr;
}
