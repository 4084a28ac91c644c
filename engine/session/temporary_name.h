#pragma once

// Temporary endpoint names: what the client connects under until the service registers it, and
// again whenever the service refuses its name. Plain functions; any thread (the random source
// guards itself).

#include <string>
#include <string_view>

#include "platform/sys/random.h"

namespace morvelta {

// "(**):" and the decimal value of nine random digits ("0" when all are zero).
std::string MakeTemporaryName(kx::Random& random);

// A name that starts with "(**)".
bool IsTemporaryName(std::string_view name);

}  // namespace morvelta
