// Reports the moment a window has first been painted, on CLOCK_MONOTONIC, and quits: the
// start-up benchmark subtracts the moment it started the process.
#pragma once

#include <QWidget>

/// Prints "first-paint <nanoseconds>" once `window` has been painted, then quits the loop.
void QuitAfterFirstPaint(QWidget* window);
