// Must not build: the command line does not depend on the folder of vcl/Forms.h.
#include "vcl/Forms.h"
