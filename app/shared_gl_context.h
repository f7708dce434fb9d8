// The application-wide OpenGL context the embedded web engine shares its rendering with.
//
// The web engine makes that context itself when its libraries are loaded before the application
// object, and the framework makes it while the application object is built when asked to share
// contexts. Either puts the OpenGL driver's load (a software driver takes 50-100 ms) in front of
// the first window. The client loads the engine later, with the browser module
// (browser/browser_engine.h), and makes the context itself: after the start message is on the
// screen, before the first page.
#pragma once

namespace SharedGlContext {

// Before the application object: holds the context's place, not yet made, so that the framework
// does not make one while the application object is built. Nothing when there is one already.
void Reserve();

// With the application object: makes the shared context on the primary screen with the default
// surface format, unless there is one. False when the driver refused it; the web engine then
// renders without it, as it would without a driver.
bool Create();

}  // namespace SharedGlContext
