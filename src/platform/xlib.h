#pragma once
// The Xlib headers, included in one place. Xlib defines `Status` as a macro, which would break
// veltrane::Status; here it becomes a plain global typedef instead. Include this header, never
// <X11/Xlib.h> directly, in code that also uses base/error.h.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#ifdef Status
#undef Status
typedef int Status;
#endif
// Xlib's True/False/None/Bool macros stay; they do not clash with our names.
