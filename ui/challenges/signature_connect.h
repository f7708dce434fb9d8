// Connections by string signature, made only when both ends declare the named signal or method.
// The host frame and the main window wire every challenge screen from one list this way: a
// screen that lacks a signal or slot simply gets no connection (and no warning in the log).
#pragma once

#include <qnamespace.h>

class QObject;

// signal and method as written with SIGNAL() and SLOT() (SIGNAL() for a relayed signal). True
// when the connection exists afterwards (a unique one that was already there counts).
bool ConnectIfDeclared(const QObject* sender, const char* signal, const QObject* receiver, const char* method,
                       Qt::ConnectionType type = Qt::UniqueConnection);
