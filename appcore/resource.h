// The resource singleton: registers the compiled resources (images, style sheet, fonts, the
// built-in connection profile) and holds the build constants.
#pragma once

#include <QString>

class Resource {
 public:
  static Resource* GetInstance();
  static void DestroyInstance();
  static void InitResources() {}

  static QString mqszBuildClient;      // the build's client identifier ("8"); the single-instance key
  static QString mqszBuildVersion;     // the application version
  static QString mqszBuildTargetName;  // the product name

 private:
  Resource() = default;
  static Resource* mpResource;
};
