// Must not build: calc does not depend on the folder of vcl/Forms.h.
#include "vcl/Forms.h"
