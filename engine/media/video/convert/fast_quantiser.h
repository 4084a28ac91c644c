#pragma once

// Vector form of slot 9 (the luma quantiser) for the fast tables; same contract and bytes as the
// plain form (see converter_routines.h).

#include <cstdint>

#include "engine/media/video/convert/converter_routines.h"

namespace morvelta::fast_routines {

#if defined(__SSE2__)
bool QuantiseLumaSse2(uint8_t* plane, int bytes_per_line, int lines, int level,
                      QuantiserCarry& carry);
#endif

}  // namespace morvelta::fast_routines
