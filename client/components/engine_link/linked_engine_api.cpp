/*
 * Passes calls made on an EngineApi object to the engine library's C exports. Each method hands
 * its arguments on in the same order and returns the export's result as it is, with no checks,
 * copies or translation of status codes. Handles, buffers and their sizes are therefore the
 * caller's business. The leading :: is essential: member and export share a name, and without it
 * the method would call itself without end.
 */
#include "client/components/engine_link/linked_engine_api.h"

namespace brisvane {

// The variant goes through by pointer, so whatever the engine writes into it is what the caller
// finds afterwards.
int LinkedEngineApi::KXProcess(KXHandle h, int op, const char* path, kx::Variant* value) {
  return ::KXProcess(h, op, path, value);
}

int LinkedEngineApi::KXInterfaceGetVersion(const char* app_name, const char* client_version) {
  return ::KXInterfaceGetVersion(app_name, client_version);
}

// The handle is returned and not remembered here; the caller keeps it and supplies it to the later
// calls that take one.
KXHandle LinkedEngineApi::KXInitialize(int* flags, const KXWindow* host, const char* root_name) {
  return ::KXInitialize(flags, host, root_name);
}

// Nothing here marks the handle as released, so the caller has to drop its own copy.
void LinkedEngineApi::KXRelease(KXHandle h) { ::KXRelease(h); }

// As a parameter the table is a pointer to rows of KX_HISTORY_ENTRY_BYTES. The compiler checks the
// row width but not the number of rows, so the caller must provide KX_HISTORY_ENTRIES of them.
int LinkedEngineApi::KXSetHistory(KXHandle h,
                                  const char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]) {
  return ::KXSetHistory(h, entries);
}

int LinkedEngineApi::KXGetHistory(KXHandle h,
                                  char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]) {
  return ::KXGetHistory(h, entries);
}

int LinkedEngineApi::KXSetFlags(KXHandle h, const KXFlags* flags) { return ::KXSetFlags(h, flags); }

int LinkedEngineApi::KXGetFlags(KXHandle h, KXFlags* flags) { return ::KXGetFlags(h, flags); }

// The array bound only documents the size: the parameter is a plain char pointer, and a shorter
// buffer compiles without complaint.
int LinkedEngineApi::KXGetSkinName(KXHandle h, char name[KX_SKIN_NAME_BYTES]) {
  return ::KXGetSkinName(h, name);
}

int LinkedEngineApi::KXSetSkinName(KXHandle h, const char* name) {
  return ::KXSetSkinName(h, name);
}

int LinkedEngineApi::KXSetCurrentServer(KXHandle h, const char* server_id) {
  return ::KXSetCurrentServer(h, server_id);
}

int LinkedEngineApi::KXGetMyName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                                 char third[KX_NAME_BYTES]) {
  return ::KXGetMyName(h, user, display, third);
}

int LinkedEngineApi::KXGetAutologin(KXHandle h) { return ::KXGetAutologin(h); }

// The password is passed by pointer and not copied at this layer, so a caller that wipes its own
// buffer leaves nothing behind here.
int LinkedEngineApi::KXLoginToServer(KXHandle h, const char* name, const char* password,
                                     int auto_login) {
  return ::KXLoginToServer(h, name, password, auto_login);
}

int LinkedEngineApi::KXLogoutServer(KXHandle h) { return ::KXLogoutServer(h); }

int LinkedEngineApi::KXSetAutologin(KXHandle h, int on) { return ::KXSetAutologin(h, on); }

// There is no status to return, so the caller can judge the outcome only by the buffers' contents.
void LinkedEngineApi::KXGetOtherName(KXHandle h, char user[KX_NAME_BYTES],
                                     char display[KX_NAME_BYTES], char third[KX_NAME_BYTES]) {
  ::KXGetOtherName(h, user, display, third);
}

int LinkedEngineApi::KXAcceptProtocolConnect(KXHandle h) { return ::KXAcceptProtocolConnect(h); }

int LinkedEngineApi::KXRejectProtocolConnect(KXHandle h) { return ::KXRejectProtocolConnect(h); }

int LinkedEngineApi::KXHangupProtocolConnect(KXHandle h, int ignored) {
  return ::KXHangupProtocolConnect(h, ignored);
}

int LinkedEngineApi::KXAddressBook(KXHandle h, int op, const char* text, int kind) {
  return ::KXAddressBook(h, op, text, kind);
}

// The engine sets the caller's pointer to a table of read-only entries; this layer neither copies
// nor frees it.
void LinkedEngineApi::KXGetLoggedUsersList(KXHandle h, const KXUserEntry** table, int kind) {
  ::KXGetLoggedUsersList(h, table, kind);
}

// The array of pointers is read-only, but the texts they point to are writable and receive the
// fields.
int LinkedEngineApi::KXReadUserInfo(KXHandle h, const char* user_name,
                                    char* const fields[KX_USER_INFO_FIELDS]) {
  return ::KXReadUserInfo(h, user_name, fields);
}

int LinkedEngineApi::KXBwtStart(KXHandle h, const KXWindow* test_window) {
  return ::KXBwtStart(h, test_window);
}

int LinkedEngineApi::KXBwtStop(KXHandle h) { return ::KXBwtStop(h); }

// The untyped record switches off type checking. TKXCore::BwtGet passes a NetworkTestRecord, whose
// layout has to agree with what the engine writes.
int LinkedEngineApi::KXBwtGet(KXHandle h, void* record, int key) {
  return ::KXBwtGet(h, record, key);
}

void LinkedEngineApi::KXBwtWizardOn(KXHandle h, int on) { ::KXBwtWizardOn(h, on); }

int LinkedEngineApi::KXSendMessage(KXHandle h, const char* text, const char* recipient) {
  return ::KXSendMessage(h, text, recipient);
}

int LinkedEngineApi::KXSendCommand(KXHandle h, const char* text, const char* recipient) {
  return ::KXSendCommand(h, text, recipient);
}

int LinkedEngineApi::KXGetChatMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                                      char text[KX_CHAT_TEXT_BYTES]) {
  return ::KXGetChatMessage(h, id, sender, text);
}

void LinkedEngineApi::KXGetCommandMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                                          char text[KX_CHAT_TEXT_BYTES]) {
  ::KXGetCommandMessage(h, id, sender, text);
}

int LinkedEngineApi::KXGetProperty(KXHandle h, const char* name, char value[KX_PROPERTY_BYTES]) {
  return ::KXGetProperty(h, name, value);
}

int LinkedEngineApi::KXSetDisableDirect(KXHandle h, int value) {
  return ::KXSetDisableDirect(h, value);
}

int LinkedEngineApi::KXForceBicubic(KXHandle h, int on) { return ::KXForceBicubic(h, on); }

int LinkedEngineApi::KXSetSaturation(KXHandle h, int value) { return ::KXSetSaturation(h, value); }

int LinkedEngineApi::KXSetJitter(KXHandle h, int mode) { return ::KXSetJitter(h, mode); }

int LinkedEngineApi::KXSetEchoMode(KXHandle h, int mode) { return ::KXSetEchoMode(h, mode); }

// The callback and its user pointer are passed on untouched, so keeping the object behind user
// alive is up to the caller.
void* LinkedEngineApi::KXSetTrackCallBack(KXHandle h, KXTrackCallBack callback, void* user) {
  return ::KXSetTrackCallBack(h, callback, user);
}

// The capacity counts rows, not bytes. The returned count is not limited here; TKXCore::SetServer
// clamps it before reading the rows.
int LinkedEngineApi::KXGetServers(KXHandle h, int capacity, char (*entries)[KX_SERVER_ENTRY_BYTES],
                                  int* marker) {
  return ::KXGetServers(h, capacity, entries, marker);
}

int LinkedEngineApi::KXGetDefaultServer(KXHandle h, char name[KX_DEFAULT_SERVER_BYTES]) {
  return ::KXGetDefaultServer(h, name);
}

// The port may be null: TKXCore::SetServer passes it so when the third argument is a file name.
void LinkedEngineApi::KXSetServer(KXHandle h, const char* server_id, const char* host_or_file,
                                  const char* port) {
  ::KXSetServer(h, server_id, host_or_file, port);
}

int LinkedEngineApi::KXSetProxySet(const KXProxySet* set) { return ::KXSetProxySet(set); }

// The set is const, yet its members point to writable storage, which is how the answers reach the
// caller.
void LinkedEngineApi::KXGetProxySet(const KXProxySet* set) { ::KXGetProxySet(set); }

// TKXCore::GetNetType sends -1 through this same call to read the type.
int LinkedEngineApi::KXSetNetType(int type) { return ::KXSetNetType(type); }

// The port is both input and output, depending on op: TKXCore reads with 0 and writes with 2.
int LinkedEngineApi::KXSetManualPort(uint16_t* port, int op) { return ::KXSetManualPort(port, op); }

// Reads as well as sets: TKXCore::GetProxyNetMode puts -1 in *mode and takes the answer from
// there.
void LinkedEngineApi::KXSetProxyNetMode(int* mode) { ::KXSetProxyNetMode(mode); }

const KXWindow* LinkedEngineApi::KXSetProxyDialog(const KXWindow* window) {
  return ::KXSetProxyDialog(window);
}

int LinkedEngineApi::KXProxyDialogEnd(int answer) { return ::KXProxyDialogEnd(answer); }

int LinkedEngineApi::KXStartSender(KXHandle h, int width, int height, int audio_rate) {
  return ::KXStartSender(h, width, height, audio_rate);
}

int LinkedEngineApi::KXConnectSender(KXHandle h, const KXWindow* media_window, int low_rate) {
  return ::KXConnectSender(h, media_window, low_rate);
}

void LinkedEngineApi::KXStopSender(KXHandle h) { ::KXStopSender(h); }

int LinkedEngineApi::KXDisconnectSender(KXHandle h) { return ::KXDisconnectSender(h); }

// Both counters come back through the pointers; the int is the export's own result.
int LinkedEngineApi::KXGetTraffic(KXHandle h, int* sent, int* received) {
  return ::KXGetTraffic(h, sent, received);
}

int LinkedEngineApi::KXGetReceiverState(KXHandle h, int event_id,
                                        char name[KX_RECEIVER_NAME_BYTES]) {
  return ::KXGetReceiverState(h, event_id, name);
}

}  // namespace brisvane
