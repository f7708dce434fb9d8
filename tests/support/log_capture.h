// The application log captured in a file of the test, for checks on what the program logged
// and for failure messages.
#pragma once

#include "appcore/zv_logging.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

// The application log goes to a file of the test for the life of the object.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) { ZvLogging::setupLogSystem(file_, nullptr); }
  ~LogCapture() {
    ZvLogging::setupLogSystem(nullptr, nullptr);
    if (file_) std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  QString text() const {
    if (!file_) return QString();
    std::fflush(file_);
    std::rewind(file_);
    QByteArray bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) bytes.append(buffer, int(n));
    std::fseek(file_, 0, SEEK_END);
    return QString::fromUtf8(bytes);
  }

 private:
  FILE* file_;
};

