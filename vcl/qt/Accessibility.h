// How the components appear to assistive technology (screen readers, AT-SPI).
#pragma once

/// Installs the accessible interfaces of the layer's components: labels expose their text,
/// images are pictures, and the error box is an alert that carries its message. Call once,
/// after the application object exists.
void InstallAccessibility();
