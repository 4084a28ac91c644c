/*
 * Gives the program-wide missed-calls answer its storage, starting at 0.
 */
#include "client/forms/dialogs/missed_answer.h"

namespace brisvane {

int MissedAnswer = 0;

}  // namespace brisvane
