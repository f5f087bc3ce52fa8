// The Windows headers, included last in a file: they define macros
// (CF_BITMAP, RGB, HKEY_CLASSES_ROOT, ...) with the same names as the
// platform layer's own constants, so the platform headers must come first,
// and Win32 calls are written with "::" to reach the system's functions past
// the namesakes in zembo.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
