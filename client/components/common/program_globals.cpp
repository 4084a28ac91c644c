/*
 * Creates the state on the first call and returns that same object afterwards.
 */
#include "client/components/common/program_globals.h"

namespace brisvane {

TProgramGlobals& ProgramGlobals() {
  static TProgramGlobals globals;
  return globals;
}

}  // namespace brisvane
