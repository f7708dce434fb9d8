// The application-wide OpenGL context the embedded web engine shares its rendering with.
//
// The web engine makes that context itself when its libraries are loaded before the application
// object. The client loads them later, with the browser module (browser/browser_engine.h), and
// makes the context itself: after the start message is on the screen, before the first page.
#pragma once

namespace SharedGlContext {

// With the application object: makes the shared context on the primary screen with the default
// surface format, unless there is one. False when the driver refused it; the web engine then
// renders without it, as it would without a driver.
bool Create();

}  // namespace SharedGlContext
