// What code outside the layer may know of the Win32 side: the native window that shows a
// control, and the one that is the error box.
#pragma once

class TControl;
class TErrorBox;

/// Returns the native window (an HWND) that shows the control, made on first use.
void* Handle(const TControl& control);

/// Returns the error box's window (an HWND).
void* Handle(TErrorBox& box);
