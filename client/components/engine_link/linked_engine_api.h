/*
 * Declares the EngineApi implementation that reaches the real engine, one method for each export
 * it uses. Callers work through the base class, so only the place that creates the object has to
 * know which implementation is in use. A session starts with KXInitialize, whose handle is then
 * given to the methods that take one, and ends with KXRelease. The class does not enforce that
 * order.
 */
#pragma once

// LinkedEngineApi: EngineApi on the engine library itself. The program links libMorvelta.so
// with immediate binding (see CMakeLists.txt), so a program without the library or one of the
// exports it imports does not start.
//
// Threads: as the exports.

#include "client/components/core/engine_api.h"

namespace brisvane {

// There are no data members, so instances are interchangeable and the class adds no state or
// locking of its own. The override on each method makes the compiler reject a signature that
// drifts from EngineApi.
class LinkedEngineApi final : public EngineApi {
 public:
  int KXProcess(KXHandle h, int op, const char* path, kx::Variant* value) override;

  int KXInterfaceGetVersion(const char* app_name, const char* client_version) override;
  // The flags pointer is not const, so the engine can write to the caller's variable as well as
  // read it.
  KXHandle KXInitialize(int* flags, const KXWindow* host, const char* root_name) override;
  void KXRelease(KXHandle h) override;

  // Only the inner bound is part of the parameter's type; the outer one is a rule for the caller.
  int KXSetHistory(KXHandle h,
                   const char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]) override;
  int KXGetHistory(KXHandle h, char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]) override;
  int KXSetFlags(KXHandle h, const KXFlags* flags) override;
  int KXGetFlags(KXHandle h, KXFlags* flags) override;
  int KXGetSkinName(KXHandle h, char name[KX_SKIN_NAME_BYTES]) override;
  int KXSetSkinName(KXHandle h, const char* name) override;

  int KXSetCurrentServer(KXHandle h, const char* server_id) override;
  int KXGetMyName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                  char third[KX_NAME_BYTES]) override;
  int KXGetAutologin(KXHandle h) override;
  int KXLoginToServer(KXHandle h, const char* name, const char* password, int auto_login) override;
  int KXLogoutServer(KXHandle h) override;
  int KXSetAutologin(KXHandle h, int on) override;

  void KXGetOtherName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                      char third[KX_NAME_BYTES]) override;
  int KXAcceptProtocolConnect(KXHandle h) override;
  int KXRejectProtocolConnect(KXHandle h) override;
  int KXHangupProtocolConnect(KXHandle h, int ignored) override;

  int KXAddressBook(KXHandle h, int op, const char* text, int kind) override;
  void KXGetLoggedUsersList(KXHandle h, const KXUserEntry** table, int kind) override;
  // The const applies to the pointers in the array, not to the characters they lead to.
  int KXReadUserInfo(KXHandle h, const char* user_name,
                     char* const fields[KX_USER_INFO_FIELDS]) override;

  int KXBwtStart(KXHandle h, const KXWindow* test_window) override;
  int KXBwtStop(KXHandle h) override;
  int KXBwtGet(KXHandle h, void* record, int key) override;
  void KXBwtWizardOn(KXHandle h, int on) override;

  int KXSendMessage(KXHandle h, const char* text, const char* recipient) override;
  int KXSendCommand(KXHandle h, const char* text, const char* recipient) override;
  int KXGetChatMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                       char text[KX_CHAT_TEXT_BYTES]) override;
  void KXGetCommandMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                           char text[KX_CHAT_TEXT_BYTES]) override;

  int KXGetProperty(KXHandle h, const char* name, char value[KX_PROPERTY_BYTES]) override;

  int KXSetDisableDirect(KXHandle h, int value) override;
  int KXForceBicubic(KXHandle h, int on) override;
  int KXSetSaturation(KXHandle h, int value) override;
  int KXSetJitter(KXHandle h, int mode) override;
  int KXSetEchoMode(KXHandle h, int mode) override;
  void* KXSetTrackCallBack(KXHandle h, KXTrackCallBack callback, void* user) override;

  // The parentheses matter: without them entries would be a pointer to char pointers, not to rows
  // of fixed width.
  int KXGetServers(KXHandle h, int capacity, char (*entries)[KX_SERVER_ENTRY_BYTES],
                   int* marker) override;
  int KXGetDefaultServer(KXHandle h, char name[KX_DEFAULT_SERVER_BYTES]) override;
  void KXSetServer(KXHandle h, const char* server_id, const char* host_or_file,
                   const char* port) override;
  // From here to KXProxyDialogEnd no method takes a handle, so nothing in these calls ties the
  // setting to one session.
  int KXSetProxySet(const KXProxySet* set) override;
  void KXGetProxySet(const KXProxySet* set) override;
  int KXSetNetType(int type) override;
  int KXSetManualPort(uint16_t* port, int op) override;
  void KXSetProxyNetMode(int* mode) override;
  const KXWindow* KXSetProxyDialog(const KXWindow* window) override;
  int KXProxyDialogEnd(int answer) override;

  int KXStartSender(KXHandle h, int width, int height, int audio_rate) override;
  int KXConnectSender(KXHandle h, const KXWindow* media_window, int low_rate) override;
  void KXStopSender(KXHandle h) override;
  int KXDisconnectSender(KXHandle h) override;
  int KXGetTraffic(KXHandle h, int* sent, int* received) override;

  int KXGetReceiverState(KXHandle h, int event_id, char name[KX_RECEIVER_NAME_BYTES]) override;
};

}  // namespace brisvane
