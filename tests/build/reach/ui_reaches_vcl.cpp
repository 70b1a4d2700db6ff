// Must not build: of the layer's platform folder, ui sees only the public Native.h.
#include "vcl/qt/FrameExtents.h"
