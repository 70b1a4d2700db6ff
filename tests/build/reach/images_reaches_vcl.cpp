// Must not build: the member images do not depend on the folder of vcl/Forms.h.
#include "vcl/Forms.h"
