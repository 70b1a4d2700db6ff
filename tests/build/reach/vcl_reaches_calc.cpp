// Must not build: vcl does not depend on the folder of calc/ParityPosition.h.
#include "calc/ParityPosition.h"
