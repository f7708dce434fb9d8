/*
 * Tells Qt's meta-type system about the types that queued signals carry. Qt looks an argument up
 * by the name written in the signal's declaration, so the strings must match that spelling; for an
 * unknown name it prints a warning and does not deliver.
 */
#include "appcore/qora_meta_types.h"

#include "appcore/app_types.h"

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVector>

void RegisterQoraMetaTypes() {
  // The name is the alias used in signals, not the struct's own. A pointer is a separate type with
  // its own entry below.
  qRegisterMetaType<QoraCallBackStatus_s>("QoraStatus");
  qRegisterMetaType<QORADeviceDetails>("QORADeviceDetails");
  qRegisterMetaType<QORALoggingLevel>("QORALoggingLevel");
  qRegisterMetaType<QORAHttpMethods>("QORAHttpMethods");
  qRegisterMetaType<AppTypes::QoraHttpMessageType_e>("QoraHttpMessageType");
  qRegisterMetaType<QMap<QString, QString>>("QMap<QString,QString>");
  qRegisterMetaType<QMap<QString, QVariant>>("QVariantMap");
  qRegisterMetaType<QoraNotfDetails_s>("QoraNotfDetails");
  qRegisterMetaType<QORAError_s>("QORAError");
  qRegisterMetaType<QORAChallengeResponse_s>("QORAChallengeResponse");
  qRegisterMetaType<QORAAuthResponse_s>("QORAAuthResponse");
  qRegisterMetaType<QVector<QString>>("QVector<QString>");
  qRegisterMetaType<QORARequestStatus_s>("QORARequestStatus");
  // Records handed over by pointer: a queued call copies the pointer, never the record.
  qRegisterMetaType<QoraCallBackStatus_s*>("QoraStatus*");
  qRegisterMetaType<QoraNotfDetails_s*>("QoraNotfDetails*");
  qRegisterMetaType<QORAAuthResponse_s*>("QORAAuthResponse*");
  qRegisterMetaType<QORADeviceDetails*>("QORADeviceDetails*");
}
