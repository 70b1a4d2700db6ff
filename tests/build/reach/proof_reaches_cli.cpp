// Must not build: the recovery engine does not depend on the commands above it.
#include "cli/Command.h"
