// How much longer a test waits for a condition in a sanitizer build.
#pragma once

#include <cstdlib>

// A program built with a sanitizer runs several times slower, and the programs that a test starts
// (the client, its helpers) with it: the bound of a wait for a condition grows by the factor that
// the build's test registration puts in QORA_WAIT_SCALE (cmake/Testing.cmake), as the tests'
// time-outs do. What the test checks once the condition holds is unchanged.
inline int ScaledWaitMs(int ms) {
  static const int scale = [] {
    const char* text = std::getenv("QORA_WAIT_SCALE");
    const int value = text ? std::atoi(text) : 1;
    return value > 1 ? value : 1;
  }();
  return ms * scale;
}
