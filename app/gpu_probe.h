// Whether the machine renders OpenGL with a hardware GPU. The embedded web engine runs without
// GPU use when it does not.
#pragma once

namespace GpuProbe {

// The verdict over the strings a GL context reports: false when either is missing; otherwise
// true exactly when the renderer, ignoring letter case, names none of "llvmpipe", "microsoft"
// and "software" (a software rasteriser or a remote-desktop adapter).
bool IsUsableRenderer(const char* renderer, const char* vendor);

// Creates a GL context on an off-screen surface and asks it (needs the application object).
bool ProbeCurrentRenderer();

}  // namespace GpuProbe
