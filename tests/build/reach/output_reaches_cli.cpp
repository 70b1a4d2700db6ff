// Must not build: the engine does not depend on the commands above it.
#include "cli/Command.h"
