#pragma once

// EngineApi: the program's only way into the engine library. One member per export the
// program imports, each with the export's own signature (morvelta/morvelta.h says what each
// does), so that TKXCore reads like code written against the exports while the tests hand it
// a fake. LinkedEngineApi (components/engine_link) calls the library itself; nothing else of
// the program links it.
//
// The program imports 54 of the library's 60 exports: not KXBanUser, KXQueryUserInfo,
// KXCommEnabled, KXCommOperation, KXCreateLoopBackChannel and KXCloseLoopBackChannel.
//
// Threads: as the exports (the main thread, except where morvelta.h says otherwise).

#include <cstdint>

#include "morvelta/morvelta.h"

namespace kx {
class Variant;
}

namespace brisvane {

class EngineApi {
 public:
  virtual ~EngineApi() = default;

  // The node tree.
  virtual int KXProcess(KXHandle h, int op, const char* path, kx::Variant* value) = 0;

  // Start and end.
  virtual int KXInterfaceGetVersion(const char* app_name, const char* client_version) = 0;
  virtual KXHandle KXInitialize(int* flags, const KXWindow* host, const char* root_name) = 0;
  virtual void KXRelease(KXHandle h) = 0;

  // Root settings.
  virtual int KXSetHistory(KXHandle h,
                           const char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]) = 0;
  virtual int KXGetHistory(KXHandle h,
                           char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]) = 0;
  virtual int KXSetFlags(KXHandle h, const KXFlags* flags) = 0;
  virtual int KXGetFlags(KXHandle h, KXFlags* flags) = 0;
  virtual int KXGetSkinName(KXHandle h, char name[KX_SKIN_NAME_BYTES]) = 0;
  virtual int KXSetSkinName(KXHandle h, const char* name) = 0;

  // The session with the service.
  virtual int KXSetCurrentServer(KXHandle h, const char* server_id) = 0;
  virtual int KXGetMyName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                          char third[KX_NAME_BYTES]) = 0;
  virtual int KXGetAutologin(KXHandle h) = 0;
  virtual int KXLoginToServer(KXHandle h, const char* name, const char* password,
                              int auto_login) = 0;
  virtual int KXLogoutServer(KXHandle h) = 0;
  virtual int KXSetAutologin(KXHandle h, int on) = 0;

  // Calls.
  virtual void KXGetOtherName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                              char third[KX_NAME_BYTES]) = 0;
  virtual int KXAcceptProtocolConnect(KXHandle h) = 0;
  virtual int KXRejectProtocolConnect(KXHandle h) = 0;
  virtual int KXHangupProtocolConnect(KXHandle h, int ignored) = 0;

  // Address book and user lists.
  virtual int KXAddressBook(KXHandle h, int op, const char* text, int kind) = 0;
  virtual void KXGetLoggedUsersList(KXHandle h, const KXUserEntry** table, int kind) = 0;
  virtual int KXReadUserInfo(KXHandle h, const char* user_name,
                             char* const fields[KX_USER_INFO_FIELDS]) = 0;

  // The network test.
  virtual int KXBwtStart(KXHandle h, const KXWindow* test_window) = 0;
  virtual int KXBwtStop(KXHandle h) = 0;
  virtual int KXBwtGet(KXHandle h, void* record, int key) = 0;
  virtual void KXBwtWizardOn(KXHandle h, int on) = 0;

  // Chat and remote commands.
  virtual int KXSendMessage(KXHandle h, const char* text, const char* recipient) = 0;
  virtual int KXSendCommand(KXHandle h, const char* text, const char* recipient) = 0;
  virtual int KXGetChatMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                               char text[KX_CHAT_TEXT_BYTES]) = 0;
  virtual void KXGetCommandMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                                   char text[KX_CHAT_TEXT_BYTES]) = 0;

  // The service's configuration.
  virtual int KXGetProperty(KXHandle h, const char* name, char value[KX_PROPERTY_BYTES]) = 0;

  // Process-wide settings.
  virtual int KXSetDisableDirect(KXHandle h, int value) = 0;
  virtual int KXForceBicubic(KXHandle h, int on) = 0;
  virtual int KXSetSaturation(KXHandle h, int value) = 0;
  virtual int KXSetJitter(KXHandle h, int mode) = 0;
  virtual int KXSetEchoMode(KXHandle h, int mode) = 0;
  virtual void* KXSetTrackCallBack(KXHandle h, KXTrackCallBack callback, void* user) = 0;

  // Servers and network settings.
  virtual int KXGetServers(KXHandle h, int capacity, char (*entries)[KX_SERVER_ENTRY_BYTES],
                           int* marker) = 0;
  virtual int KXGetDefaultServer(KXHandle h, char name[KX_DEFAULT_SERVER_BYTES]) = 0;
  virtual void KXSetServer(KXHandle h, const char* server_id, const char* host_or_file,
                           const char* port) = 0;
  virtual int KXSetProxySet(const KXProxySet* set) = 0;
  virtual void KXGetProxySet(const KXProxySet* set) = 0;
  virtual int KXSetNetType(int type) = 0;
  virtual int KXSetManualPort(uint16_t* port, int op) = 0;
  virtual void KXSetProxyNetMode(int* mode) = 0;
  virtual const KXWindow* KXSetProxyDialog(const KXWindow* window) = 0;
  virtual int KXProxyDialogEnd(int answer) = 0;

  // The outgoing stream.
  virtual int KXStartSender(KXHandle h, int width, int height, int audio_rate) = 0;
  virtual int KXConnectSender(KXHandle h, const KXWindow* media_window, int low_rate) = 0;
  virtual void KXStopSender(KXHandle h) = 0;
  virtual int KXDisconnectSender(KXHandle h) = 0;
  virtual int KXGetTraffic(KXHandle h, int* sent, int* received) = 0;

  // Group conferences.
  virtual int KXGetReceiverState(KXHandle h, int event_id, char name[KX_RECEIVER_NAME_BYTES]) = 0;
};

}  // namespace brisvane
