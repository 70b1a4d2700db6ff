// Must not build: vcl does not depend on the folder of ui/RAID.h.
#include "ui/RAID.h"
