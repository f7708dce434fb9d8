#include "browser/zavrid_api_js_bridge.h"

ZAVRID_APIJSBridge::ZAVRID_APIJSBridge(QObject* parent) : QObject(parent) {}
