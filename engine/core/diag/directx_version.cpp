/*
 * Answers with a constant and asks the system for nothing.
 */
#include "engine/core/diag/directx_version.h"

namespace morvelta {

int GetDirectXVersion() { return 0; }

}  // namespace morvelta
