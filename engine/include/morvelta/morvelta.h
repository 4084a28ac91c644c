#ifndef MORVELTA_MORVELTA_H_
#define MORVELTA_MORVELTA_H_

/* The engine library's interface: everything of libMorvelta.so that the program may use.
 *
 * All exports are called on the program's main thread unless said otherwise. No export
 * throws; every failure is a result value. A null handle, or a null buffer the export
 * writes into, makes the export return its failure value and do nothing else.
 *
 * The program and the engine are built with one toolchain, so KXProcess may take the
 * C++ variant type; every other declaration is plain C. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
namespace kx {
class Variant;
}
extern "C" {
#endif

#define KX_EXPORT __attribute__((visibility("default")))

/* KXInterfaceGetVersion's answer; the program uses the engine only when they agree. */
#define KX_INTERFACE_VERSION 1000

/* Messages the engine posts to the program's KXWindow sinks. */
#define WM_KX_EVENT 0x410
#define WM_KX_MEDIA 0x411
#define WM_KX_NETTEST 0x416
#define WM_KX_PROXYAUTH 0x421

/* WM_KX_NETTEST's lParam: the state of the log line whose key is in wParam. */
#define KXT_INFO 0
#define KXT_PROGRESS 1
#define KXT_FINISHED 2
#define KXT_FAILED 3

/* A request refused because its precondition does not hold yet (not logged in, state
 * unknown). */
#define KXE_BUSY 0x101A

/* *flags bit of KXInitialize: a playback device is configured. */
#define KXF_PLAYBACK_DEVICE 0x20

/* The engine handle: the root of the engine's node tree, from KXInitialize to KXRelease. */
typedef struct KXEngine* KXHandle;

/* Where the engine posts messages for the program: `post` is called on engine threads and
 * on the caller's thread, never blocks, and keeps the order of posts; the program turns
 * each post into a queued event on its main thread. Handed in wherever the engine was
 * given a window to post to; the engine copies the struct. */
typedef struct KXWindow {
  void (*post)(void* user, uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void* user;
} KXWindow;

/* Track bytes of the media tap (KXTrackCallBack's `type`). */
#define KXP_AUDIO 1
#define KXP_VIDEO 2
#define KXP_CONTROL 255

/* The media tap: every packet as carried on a stream. `stream` is "Sender" for sent packets
 * and the receiver's node name ("<peer>>") for received ones. Called synchronously on the
 * send and receive threads: it must not block. The result is ignored. */
typedef int (*KXTrackCallBack)(void* user, int type, int length, const uint8_t* data,
                               const char* stream);

/* The root's display and audio settings (KXGetFlags, KXSetFlags): 21 32-bit words. Words
 * named reserved are left as they are by KXGetFlags and ignored by KXSetFlags. */
typedef struct KXFlags {
  int32_t reserved0;
  int32_t reserved4;
  int32_t PreciseScaling; /* 0 or 1 */
  int32_t DisableDirect;  /* 0 or 1 */
  int32_t reserved16;
  int32_t FontSize;
  int32_t SelfX;
  int32_t SelfY;
  int32_t MyColor;
  int32_t reserved36;
  int32_t Saturation;        /* get: the process value; set: stored for the next start */
  int32_t RenderAudioVolume; /* get: the playback volume; set: stored for the next start */
  int32_t MicrophoneVolume;  /* left as it is by KXGetFlags */
  int32_t reserved52;
  int32_t reserved56;
  int32_t DisableScreenSaver; /* 0 or 1 */
  int32_t reserved64;
  int32_t reserved68;
  int32_t reserved72;
  int32_t CameraFPS; /* left as it is by KXGetFlags */
  int32_t LMode;     /* get: the process value; set: stored for the next start */
} KXFlags;

/* Proxy settings: five pointers to caller-owned storage. */
typedef struct KXProxySet {
  int* type;  /* 0 HTTP, 1 SOCKS 4, 2 SOCKS 5; -1 read back when none is stored */
  char* host; /* 256 bytes */
  uint16_t* port;
  char* user;     /* 256 bytes */
  char* password; /* 256 bytes */
} KXProxySet;

/* WM_KX_PROXYAUTH's lParam (wParam is 0): a proxy asks for credentials. The buffers are
 * the engine's and stay valid until KXProxyDialogEnd; the program shows their texts,
 * writes the user's entries back (at most size - 1 bytes and a NUL each) and answers with
 * KXProxyDialogEnd: 2 use them, 0 cancel. */
typedef struct KXProxyAuthRequest {
  char* user;
  size_t user_size;
  char* password;
  size_t password_size;
} KXProxyAuthRequest;
/* The size of each KXProxySet text buffer and of each KXProxyAuthRequest buffer. */
#define KX_PROXY_TEXT_BYTES 256

/* KXGetServers: entries of this many bytes. */
#define KX_SERVER_ENTRY_BYTES 260
/* KXGetDefaultServer's buffer. */
#define KX_DEFAULT_SERVER_BYTES 16

/* KXGetHistory / KXSetHistory: ten entries of this many bytes each. */
#define KX_HISTORY_ENTRIES 10
#define KX_HISTORY_ENTRY_BYTES 260
/* KXGetSkinName's buffer. */
#define KX_SKIN_NAME_BYTES 260

/* What a bandwidth test measured (48 bytes). Delays are the spread of packet delays against
 * the first packet; minima never rise above 0 and maxima never fall below 0. */
typedef struct BandwidthTestResult {
  uint32_t up_response_ms;   /* the upward hello's answer time */
  uint32_t down_response_ms; /* the downward hello's answer time */
  double bytes_sent;
  double bytes_received;
  float send_rate;    /* bytes per second */
  float receive_rate; /* bytes per second */
  int32_t min_send_delay_ms;
  int32_t min_receive_delay_ms;
  int32_t max_send_delay_ms;
  int32_t max_receive_delay_ms;
} BandwidthTestResult;

/* One line of the network test's log, or its stored last result (312 bytes). */
#define KX_NETTEST_TEXT_BYTES 256
typedef struct NetworkTestRecord {
  /* NUL-terminated: the log line, or for the stored result the date of the test */
  char text[KX_NETTEST_TEXT_BYTES];
  /* progress and finished lines: a snapshot; stored result: the final values (zero after a
   * failed test); other lines: zero */
  BandwidthTestResult result;
  int32_t progress; /* percent: progress lines (may pass 100), 100 when finished, else 0 */
  int32_t reserved; /* 0 */
} NetworkTestRecord;

#ifdef __cplusplus
#define KX_STATIC_ASSERT static_assert
#else
#define KX_STATIC_ASSERT _Static_assert
#endif
KX_STATIC_ASSERT(sizeof(BandwidthTestResult) == 48, "BandwidthTestResult is 48 bytes");
KX_STATIC_ASSERT(offsetof(BandwidthTestResult, down_response_ms) == 4, "result layout");
KX_STATIC_ASSERT(offsetof(BandwidthTestResult, bytes_sent) == 8, "result layout");
KX_STATIC_ASSERT(offsetof(BandwidthTestResult, bytes_received) == 16, "result layout");
KX_STATIC_ASSERT(offsetof(BandwidthTestResult, send_rate) == 24, "result layout");
KX_STATIC_ASSERT(offsetof(BandwidthTestResult, receive_rate) == 28, "result layout");
KX_STATIC_ASSERT(offsetof(BandwidthTestResult, min_send_delay_ms) == 32, "result layout");
KX_STATIC_ASSERT(offsetof(BandwidthTestResult, min_receive_delay_ms) == 36, "result layout");
KX_STATIC_ASSERT(offsetof(BandwidthTestResult, max_send_delay_ms) == 40, "result layout");
KX_STATIC_ASSERT(offsetof(BandwidthTestResult, max_receive_delay_ms) == 44, "result layout");
KX_STATIC_ASSERT(sizeof(NetworkTestRecord) == 312, "NetworkTestRecord is 312 bytes");
KX_STATIC_ASSERT(offsetof(NetworkTestRecord, result) == 256, "record layout");
KX_STATIC_ASSERT(offsetof(NetworkTestRecord, progress) == 304, "record layout");
KX_STATIC_ASSERT(offsetof(NetworkTestRecord, reserved) == 308, "record layout");
KX_STATIC_ASSERT(sizeof(KXFlags) == 84, "KXFlags is 84 bytes");
KX_STATIC_ASSERT(offsetof(KXFlags, PreciseScaling) == 8, "KXFlags layout");
KX_STATIC_ASSERT(offsetof(KXFlags, DisableDirect) == 12, "KXFlags layout");
KX_STATIC_ASSERT(offsetof(KXFlags, FontSize) == 20, "KXFlags layout");
KX_STATIC_ASSERT(offsetof(KXFlags, SelfX) == 24, "KXFlags layout");
KX_STATIC_ASSERT(offsetof(KXFlags, SelfY) == 28, "KXFlags layout");
KX_STATIC_ASSERT(offsetof(KXFlags, MyColor) == 32, "KXFlags layout");
KX_STATIC_ASSERT(offsetof(KXFlags, Saturation) == 40, "KXFlags layout");
KX_STATIC_ASSERT(offsetof(KXFlags, RenderAudioVolume) == 44, "KXFlags layout");
KX_STATIC_ASSERT(offsetof(KXFlags, MicrophoneVolume) == 48, "KXFlags layout");
KX_STATIC_ASSERT(offsetof(KXFlags, DisableScreenSaver) == 60, "KXFlags layout");
KX_STATIC_ASSERT(offsetof(KXFlags, CameraFPS) == 76, "KXFlags layout");
KX_STATIC_ASSERT(offsetof(KXFlags, LMode) == 80, "KXFlags layout");
#undef KX_STATIC_ASSERT

/* ---- The node tree ------------------------------------------------------------------- */

#ifdef __cplusplus
/* One request on the node tree. op: 0 set, 1 get, 2 execute, 3 load value, 4 save value
 * (3 and 4 on the root's settings). Results: 0 done, 1 unknown command, 2 no such node,
 * 3 bad argument. Afterwards a VT_INT answer reads as VT_I4, VT_UINT as VT_UI4 and an
 * unanswered empty value as VT_I4 0; pointer-sized values are never narrowed. */
KX_EXPORT int KXProcess(KXHandle h, int op, const char* path, kx::Variant* value);
#endif

/* ---- Start and end --------------------------------------------------------------------- */

/* Keeps the application name (259 characters at most) and the client version (263 at
 * most) for the session's reports; returns KX_INTERFACE_VERSION. May come first. */
KX_EXPORT int KXInterfaceGetVersion(const char* app_name, const char* client_version);
/* Creates the engine. `root_name` (may be null: keep the current one) names the settings
 * root below Software; with it, an installer's settings are copied at a user's first
 * start. `host` receives the engine's events. *flags gets KXF_PLAYBACK_DEVICE when a
 * playback device is configured. */
KX_EXPORT KXHandle KXInitialize(int* flags, const KXWindow* host, const char* root_name);
/* Ends the engine; null does nothing. */
KX_EXPORT void KXRelease(KXHandle h);

/* ---- Root settings ------------------------------------------------------------------ */

/* Result of the last store write (non-zero: stored). Entries are read up to their NUL or
 * KX_HISTORY_ENTRY_BYTES. */
KX_EXPORT int KXSetHistory(KXHandle h,
                           const char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]);
/* Missing or too long entries read as "". Result of the last read (bytes with the NUL, 0
 * when missing or too long). */
KX_EXPORT int KXGetHistory(KXHandle h, char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]);
/* 0; -1 for a null handle or record. */
KX_EXPORT int KXSetFlags(KXHandle h, const KXFlags* flags);
KX_EXPORT int KXGetFlags(KXHandle h, KXFlags* flags);
/* Bytes read with the NUL, or 0 and "" when missing or too long. */
KX_EXPORT int KXGetSkinName(KXHandle h, char name[KX_SKIN_NAME_BYTES]);
/* Non-zero when stored. */
KX_EXPORT int KXSetSkinName(KXHandle h, const char* name);

/* ---- Process-wide settings (the handle is ignored) ---------------------------------- */

/* Returns `value`. */
KX_EXPORT int KXSetDisableDirect(KXHandle h, int value);
/* Returns 1 when `on` is non-zero, else 0. */
KX_EXPORT int KXForceBicubic(KXHandle h, int on);
/* Returns `value`. */
KX_EXPORT int KXSetSaturation(KXHandle h, int value);
/* The audio playout jitter mode; returns `mode`. */
KX_EXPORT int KXSetJitter(KXHandle h, int mode);
/* The echo mode: 0 off, 1 and 2 calibrated suppression (2 searching the delay), 3 block-wide
 * attenuation, any other value as 3; takes effect at once, the calibration restarting.
 * 0, or -1 before KXInitialize and after KXRelease (nothing is done then). */
KX_EXPORT int KXSetEchoMode(KXHandle h, int mode);
/* Installs the media tap (a null callback turns it off); returns `user`. The pair is
 * replaced as one: no packet reaches a new callback with an old user value. */
KX_EXPORT void* KXSetTrackCallBack(KXHandle h, KXTrackCallBack callback, void* user);

/* ---- Servers and network settings (the handle is ignored; no handle needed) ---------- */

/* The stored server codes into entries[0 ..] (at most capacity - 1 of them), then the
 * current server code after them; returns how many entries were written, the current
 * code's included. With no stored server the built-in default server is stored first
 * (port 5050): entry 0 is its code and *marker gets the four bytes "DEF\0" (marker may be
 * null). 0 for capacity below 2 or null entries. */
KX_EXPORT int KXGetServers(KXHandle h, int capacity, char (*entries)[KX_SERVER_ENTRY_BYTES],
                           int* marker);
/* The installer's default server (at most 15 characters) or "": 0; -1 for a null buffer. */
KX_EXPORT int KXGetDefaultServer(KXHandle h, char name[KX_DEFAULT_SERVER_BYTES]);
/* Makes `server_id` ("CCCC:n", n 1..1023) the current server. With `port` (decimal,
 * 1..65535) its one way in becomes host:port over TCP; with a null port `host_or_file`
 * names an endpoint-list file whose records not yet stored are added. A refused id, host
 * or port changes nothing. */
KX_EXPORT void KXSetServer(KXHandle h, const char* server_id, const char* host_or_file,
                           const char* port);

/* 0 stored; 1 when the type is not 0..2 (nothing stored). A null text or port pointer
 * leaves that setting as it was. The password is kept protected for this user. */
KX_EXPORT int KXSetProxySet(const KXProxySet* set);
/* Nothing unless all five pointers are set. Missing settings leave their buffers as
 * they were; *type is -1 when no proxy is stored. */
KX_EXPORT void KXGetProxySet(const KXProxySet* set);
/* type >= 0: stores it and returns -1; below 0: returns the stored type (0, then stored,
 * when missing). */
KX_EXPORT int KXSetNetType(int type);
/* The current server's manual port. op 0 read, 1 the default (5050), 2 write *port and
 * move the server's entries to it, 3 write the default. Returns 0 done, 1 null port,
 * 2 no current server or a store failure, 3 unknown op or port 0, 4 already the current
 * port, 6 an entry could not be written. */
KX_EXPORT int KXSetManualPort(uint16_t* port, int op);
/* *mode 0 direct, 1 the proxy of KXSetProxySet, 2 the system's proxy, 3 HTTP tunnelling to
 * the server: stores it and rewrites the ways to every server. -1 reads the stored mode
 * (mode 0 is applied when none is stored). */
KX_EXPORT void KXSetProxyNetMode(int* mode);
/* Where WM_KX_PROXYAUTH goes (copied); null forgets the window and cancels a question
 * waiting for an answer. Returns `window`. */
KX_EXPORT const KXWindow* KXSetProxyDialog(const KXWindow* window);
/* The answer to the pending WM_KX_PROXYAUTH; returns non-zero. Any thread. */
KX_EXPORT int KXProxyDialogEnd(int answer);

/* ---- Kept for callers of older interfaces: they do nothing ---------------------------- */

KX_EXPORT void KXCommEnabled(KXHandle h, ...);
KX_EXPORT void KXCommOperation(KXHandle h, ...);
/* Returns 0. */
KX_EXPORT int KXCreateLoopBackChannel(KXHandle h, int a, int b);
KX_EXPORT void KXCloseLoopBackChannel(KXHandle h);
/* Returns -1. */
KX_EXPORT int KXQueryUserInfo(KXHandle h, const char* user_name);

#ifdef __cplusplus
}
#endif

#endif /* MORVELTA_MORVELTA_H_ */
