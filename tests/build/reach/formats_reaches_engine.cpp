// Must not build: a filesystem format reads no member itself; it is given bytes.
#include "engine/media/MemberImage.h"
