// Must not build: rtl does not depend on the folder of calc/ParityPosition.h.
#include "calc/ParityPosition.h"
