// Exports that older callers may still import; they do nothing.

#include "morvelta/morvelta.h"

void KXCommEnabled(KXHandle, ...) {}

void KXCommOperation(KXHandle, ...) {}

int KXCreateLoopBackChannel(KXHandle, int, int) { return 0; }

void KXCloseLoopBackChannel(KXHandle) {}

int KXQueryUserInfo(KXHandle, const char*) { return -1; }
