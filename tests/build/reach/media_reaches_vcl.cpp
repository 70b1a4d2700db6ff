// Must not build: reading members needs no window.
#include "vcl/Forms.h"
