// Must not build: the detector does not depend on the commands above it.
#include "cli/Command.h"
