// The XOR of members, byte by byte at each offset. With rotating or fixed parity, every
// stripe's blocks XOR to zero, so with one member of an array left out and the others at one
// start, the XOR of those given is the missing member itself: its structures can be looked
// for like any member's.
#pragma once

#include "engine/media/MemberImage.h"

#include <memory>
#include <string>
#include <vector>

/// The XOR of `members` (which must outlive it), as long as the shortest, named `name`.
std::unique_ptr<MemberImage> XorOfMembers(std::vector<const MemberImage*> members,
                                          std::string name);
