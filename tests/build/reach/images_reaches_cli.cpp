// Must not build: the member images do not depend on the commands above them.
#include "cli/Command.h"
