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

/* WM_KX_EVENT: wParam is the session's status word, lParam a detail (0 unless the event
 * names an id). Bits 16-28 of the word are the state flags below; the low 16 bits hold the
 * code of the event, whose low twelve bits are the host's event number. A post made for a
 * queued chat text or command carries its flag and no code. */
#define KXS_LOGGEDIN 0x10000         /* a user is logged in */
#define KXS_ONLINE 0x40000           /* the link to the home broker works */
#define KXS_INVITED 0x80000          /* an incoming call or invitation waits for an answer */
#define KXS_CONFERENCE 0x100000      /* a conference was accepted; its media connect or run */
#define KXS_PEERINFO 0x200000        /* the other party's identity is new (KXGetOtherName) */
#define KXS_CHAT 0x400000            /* a chat text was queued; lParam = its id */
#define KXS_COMMAND 0x800000         /* a remote command was queued; lParam = its id */
#define KXS_JOINREQUEST 0x1000000    /* a user asks to join the own conference */
#define KXS_INVITEPENDING 0x10000000 /* an incoming call whose direct path is being probed */

/* Event codes (the low 16 bits of the status word). */
#define KXE_TRANSPORT_ERROR 0x1011 /* a message without envelope, or a reconnect failed */
#define KXE_PING_ANSWER 0x1012     /* the broker sent a ping */
#define KXE_TIMEOUT 0x1014         /* a request came back undelivered or expired */
#define KXE_NOANSWER 0x1015        /* a connect started, or a request timed out */
#define KXE_BAD_STATUS 0x1016      /* an envelope of an unknown kind */
#define KXE_BAD_REPLY 0x1017       /* an unreadable body, or a required "Result" missing */
#define KXE_UNKNOWN_METHOD 0x1018  /* a "Method" the engine does not know */
#define KXE_BAD_RESULT 0x1019      /* a "Result" or "Cause" outside the known values */
/* A request refused because its precondition does not hold yet (not logged in, state
 * unknown). Returned, never posted. */
#define KXE_BUSY 0x101A
#define KXE_NEXT_SERVER 0x101B         /* the next broker of the list is now the home broker */
#define KXE_CONNECT_REFUSED 0x101C     /* the home broker refused the connection */
#define KXE_NO_SERVER 0x101F           /* every broker of the list was tried */
#define KXE_LOGIN_INVALID 0x1021       /* never posted by the engine */
#define KXE_REGISTRATION_FAILED 0x1022 /* never posted by the engine */
#define KXE_LOGIN_STATE 0x1040         /* a login, logout or auto-login answer: see the flags */
#define KXE_LOGIN_REFUSED 0x1041       /* login or endpoint registration refused */
#define KXE_LOGGED_ELSEWHERE 0x1045    /* logged out: the user logged in elsewhere */
#define KXE_SERVER_BUSY 0x1047         /* login answered "server busy" */
#define KXE_CALL_STATE 0x1080          /* a call or conference changed: see the flags */
#define KXE_BREAK_NO_RESOURCES 0x1081
#define KXE_BREAK_ACCESS_DENIED 0x1083
#define KXE_BREAK_NO_CREDITS 0x1084
#define KXE_BREAK_BUSY 0x1085
#define KXE_BREAK_NOT_FOUND 0x1086
#define KXE_BREAK_UNAVAILABLE 0x1087
#define KXE_BREAK_REJECTED 0x1088
#define KXE_BREAK_FULL 0x1089
#define KXE_BREAK_SERVER_BUSY 0x108A
#define KXE_BREAK_ENDED 0x108B
#define KXE_BREAK_HANGUP 0x108C
#define KXE_BREAK_NOT_STARTED 0x108D
#define KXE_BREAK_NO_RESOURCES_JOIN 0x108E
#define KXE_BREAK_NAME_EXISTS 0x108F
#define KXE_GROUP_INVITE 0x1090 /* an invitation into a group conference (with KXS_INVITED) */
#define KXE_BREAK_BAD_PASSWORD 0x1091
#define KXE_BREAK_SERVER_BUSY_CREATE 0x1092
#define KXE_JOINED_AS_OWNER 0x10A0
#define KXE_PARTICIPANT_JOINED 0x1100  /* lParam = participant event id */
#define KXE_PARTICIPANT_CHANGED 0x1110 /* lParam = participant event id */
#define KXE_PARTICIPANT_LEFT 0x1120    /* lParam = participant event id */
#define KXE_CHAT 0x1200
#define KXE_COMMAND 0x1210
#define KXE_DIRECT_CALL 0x1400 /* a direct one-to-one call waits for the answer */
#define KXE_SERVER_PROPERTIES 0x1500
#define KXE_BOOK_DONE 0x1600 /* lParam = request id */
#define KXE_BOOK_NOT_VALID 0x1601
#define KXE_BOOK_DUPLICATE 0x1602
#define KXE_BOOK_NOT_FOUND 0x1603
#define KXE_BOOK_DB_ERROR 0x1604
#define KXE_BOOK_FAILED 0x1605
/* User list `kind` (KXL_*) changed; lParam = request id or 0. */
#define KXE_LIST_READY(kind) (0x1600 + 16 * (kind))

/* User-list kinds (KXE_LIST_READY, KXGetLoggedUsersList). Kind 2 is the service's own. */
#define KXL_BOOK 1
#define KXL_MISSED 3
#define KXL_RECEIVED 4
#define KXL_PLACED 5
#define KXL_SEARCH 6
#define KXL_PARTICIPANTS 7
#define KXL_USERINFO 8
#define KXL_ALLSTATUS 9
#define KXL_USERSTATUS 10

/* WM_KX_MEDIA: wParam is the kind, lParam its payload. */
/* A receive stream ended by itself: lParam is its name, allocated with malloc, which the
 * program frees with free; 0 when the send path failed. */
#define KXM_STREAM_ENDED 3
#define KXM_MEDIA_FAILED 5    /* lParam 0 */
#define KXM_MEDIA_CONNECTED 6 /* lParam 0 */
#define KXM_CLEAR_SLOTS 9     /* never posted by the engine */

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

/* Where the engine draws video: the program's video panel. The engine asks for the client
 * size and hands finished pictures to `present`; the program paints them. Handed in node
 * requests as the struct's address (VT_UINT_PTR); the engine copies the struct. A null
 * window is allowed: pictures are prepared but not presented. */
typedef struct KXRenderWindow {
  void (*client_size)(void* user, int* width, int* height); /* any thread, never blocks */
  /* 32-bit B,G,R,X pixels, bottom row first; copied before it returns; any thread, never
     blocks; 0 when shown */
  int (*present)(void* user, const uint8_t* pixels, int width, int height, int stride);
  void* user;
} KXRenderWindow;

/* A renderer's window procedure: the panel forwards its window messages with the renderer
 * instance it was given (both travel as VT_INT_PTR). A message for a renderer that is gone
 * answers 0 and does nothing. */
typedef intptr_t (*KXRendererProc)(const KXRenderWindow* window, uint32_t msg, uintptr_t wParam,
                                   intptr_t lParam, uintptr_t instance);

/* The window messages a renderer's window procedure acts on. */
#define KX_WM_MOVE 0x0003
#define KX_WM_SIZE 0x0005 /* lParam: width in the low 16 bits, height in the high */
#define KX_WM_DISPLAYCHANGE 0x007E
#define KX_WM_NCPAINT 0x0085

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

/* KXGetMyName's buffers (and those of the other party's names). */
#define KX_NAME_BYTES 276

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

/* One user of a table KXGetLoggedUsersList hands out: five pointer-sized fields. The table
 * ends with an entry whose user_name is null. The texts belong to the engine and stay valid
 * until the next call for the same list kind. */
typedef struct KXUserEntry {
  const char* user_name;
  const char* display_name; /* UTF-8; the user name when unknown */
  const char* call_id;      /* the user name when unknown */
  intptr_t status;          /* conference status in KXL_PARTICIPANTS, else presence */
  const char* time;         /* eight groups of four hex digits, local time; "" when none */
} KXUserEntry;

/* KXReadUserInfo: this many pointers to buffers of KX_USER_INFO_FIELD_BYTES bytes; the first
 * seven are filled (name, display name, call id, first name, last name, company, phone). */
#define KX_USER_INFO_FIELDS 11
#define KX_USER_INFO_FIELD_BYTES 260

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
 * unanswered empty value as VT_I4 0; pointer-sized values are never narrowed.
 * On the main thread, with one exception: "PushData" into a pushed source
 * ("Sender\\<slot>\\PushData") may come from the program's player thread while the main
 * thread makes other requests (the root's children are fixed once started, and the sender
 * routes into its sources under its lock); the program ends such pushes before KXRelease. */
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

/* ---- The session with the service --------------------------------------------------- */

/* Makes `server_id` the current server and connects to its home broker under a temporary
 * endpoint name (a registered one once the endpoint is registered); the host window then
 * receives the link's state changes. 0 connecting; -1 for a null or empty id, or one whose
 * first four characters are no server code (nothing is stored then), or when the engine's
 * session is not running; -3 .. -7 a step of binding the network failed (the session stays
 * unconnected until the next current server). An id "CCCC:n" also becomes the server's
 * home broker. */
KX_EXPORT int KXSetCurrentServer(KXHandle h, const char* server_id);
/* The logged-in user's rights word; copies the user and display names into the buffers
 * given (each may be null; texts cut at KX_NAME_BYTES - 1 bytes on a character boundary)
 * and an empty text into `third`. 0 and nothing copied for a null handle. */
KX_EXPORT int KXGetMyName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                          char third[KX_NAME_BYTES]);
/* The automatic login of the user: -1 unknown (also for a null handle), 0 off, 1 on. */
KX_EXPORT int KXGetAutologin(KXHandle h);
/* Logs `name` in with `password` (at most 1024 bytes); `auto_login` 1 asks for automatic
 * login at later starts, anything else does not. An endpoint not yet registered registers
 * first, and the login follows its answer. 0 sent; KXE_BUSY for a null or empty name or
 * password, a password over 1024 bytes, or when nothing could be sent. The answer comes as a
 * WM_KX_EVENT (KXE_LOGIN_STATE with KXS_LOGGEDIN, KXE_LOGIN_REFUSED, KXE_SERVER_BUSY...). */
KX_EXPORT int KXLoginToServer(KXHandle h, const char* name, const char* password,
                              int auto_login);
/* Logs the user out; the answer comes as KXE_LOGIN_STATE. 0 (KXE_BUSY for a null handle). */
KX_EXPORT int KXLogoutServer(KXHandle h);
/* Asks the service to turn the automatic login on (non-zero) or off; the state changes with
 * the service's answer. 0; KXE_BUSY while logged out or while the state is unknown. */
KX_EXPORT int KXSetAutologin(KXHandle h, int on);

/* ---- Calls ------------------------------------------------------------------------------ */

/* Calls are placed with KXProcess on "Protocol\\Call" ([kind, call id or name, password]).
 * The other party of the waiting invitation (KXS_INVITED), else of the join request, else of
 * the current call: its user and display names into the buffers given (each may be null; cut
 * at KX_NAME_BYTES - 1 bytes on a character boundary) and "" into `third`; clears
 * KXS_PEERINFO. Answers at once, also while the call's media connect. */
KX_EXPORT void KXGetOtherName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                              char third[KX_NAME_BYTES]);
/* Accepts the waiting invitation. 0, or KXE_BUSY when there is none. */
KX_EXPORT int KXAcceptProtocolConnect(KXHandle h);
/* Rejects the waiting invitation (or join request). 0, or KXE_BUSY when none waits (nothing is
 * sent then) or for a null handle. */
KX_EXPORT int KXRejectProtocolConnect(KXHandle h);
/* Hangs up the current call; a media connect under way ends at once (KXM_MEDIA_FAILED).
 * `ignored` is not used. 0 (KXE_BUSY for a null handle). */
KX_EXPORT int KXHangupProtocolConnect(KXHandle h, int ignored);
/* `how` 0: removes `user` from the current conference; below 0: ignores the user there;
 * above 0: bans the user. 0, or KXE_BUSY for a null user or handle, no current conference
 * (kick and ignore), or a request that could not be sent. */
KX_EXPORT int KXBanUser(KXHandle h, const char* user, int how);

/* ---- Address book and user lists ---------------------------------------------------- */

/* op 0: search list `kind` (KXL_*) with an empty query; 1: add the user named `text`; 2:
 * remove it; 3: search list `kind` with `text` as the query; 4: add the user whose call id is
 * `text`. A null text counts as "". Returns the request's id, which comes back as the lParam
 * of the KXE_BOOK_* or KXE_LIST_READY event; 0 when nothing was sent (logged out, the same
 * kind of request outstanding, or a list served from the engine's copy); 1 for another op. */
KX_EXPORT int KXAddressBook(KXHandle h, int op, const char* text, int kind);
/* The table of list `kind` (0..10) into `*table`, ended by an entry whose user_name is null;
 * null for another kind. The table stays valid and unchanged until the next call for the
 * same kind. */
KX_EXPORT void KXGetLoggedUsersList(KXHandle h, const KXUserEntry** table, int kind);
/* Copies what the engine knows of `user_name` into the first seven buffers of `fields` (each
 * KX_USER_INFO_FIELD_BYTES; a null pointer is skipped; the other four are not touched).
 * Returns the id of a details request sent now (answered as KXE_LIST_READY(KXL_USERINFO)),
 * or 0 when the details are known or nothing could be sent. */
KX_EXPORT int KXReadUserInfo(KXHandle h, const char* user_name,
                             char* const fields[KX_USER_INFO_FIELDS]);

/* ---- The network test --------------------------------------------------------------- */

/* Starts the network test against the session's home broker (or, before the first connect,
 * the stored home broker of the current server): both directions at once for 8 s. Each log
 * line is announced to `test_window` (copied; null announces nowhere) with WM_KX_NETTEST.
 * 0 started, 1 a test is running already, 3 no home broker, 4 the test could not start
 * (also for a null handle or a stopped session). */
KX_EXPORT int KXBwtStart(KXHandle h, const KXWindow* test_window);
/* The running test ends at its next event ("Test was stopped by user"). 0. */
KX_EXPORT int KXBwtStop(KXHandle h);
/* Copies a NetworkTestRecord (312 bytes) into `record`: key 0, the stored result of the
 * current server's last test (zeroed when there is none), answering 0; another key, the log
 * line announced with that key, answering 0, or 1 with `record` untouched when the log holds
 * no such line. 1 for a null handle or record. */
KX_EXPORT int KXBwtGet(KXHandle h, void* record, int key);
/* The network wizard: `on` non-zero takes the link to the service down (KXE_NOANSWER is
 * posted) and stops the transport, so the network test has the network to itself, and tells
 * the test to stop once every stored way of the server was tried; 0 ends that and connects
 * again. */
KX_EXPORT void KXBwtWizardOn(KXHandle h, int on);

/* ---- Chat and remote commands -------------------------------------------------------- */

/* KXGetChatMessage / KXGetCommandMessage: each buffer's size. */
#define KX_CHAT_TEXT_BYTES 10001

/* Sends a chat text to `recipient` (null or empty: to no one by name; in a conference its
 * other participants get it). A text of more than 9999 characters goes as its first 9950
 * characters and " Message was clipped...". 0, or KXE_BUSY for a null text or handle. */
KX_EXPORT int KXSendMessage(KXHandle h, const char* text, const char* recipient);
/* Sends a remote command text, as it is, to `recipient`. 0, or KXE_BUSY as above. */
KX_EXPORT int KXSendCommand(KXHandle h, const char* text, const char* recipient);
/* Copies the sender and text of the received chat text `id` (the lParam of its KXS_CHAT
 * event; cut at KX_CHAT_TEXT_BYTES - 1 bytes on a character boundary) and returns its type
 * (1: a system message); -1 with both buffers emptied for an unknown or no longer kept id, a
 * null buffer or handle. The newest 1000 texts are kept. */
KX_EXPORT int KXGetChatMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                               char text[KX_CHAT_TEXT_BYTES]);
/* The same for the received remote command `id` (KXS_COMMAND). */
KX_EXPORT void KXGetCommandMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                                   char text[KX_CHAT_TEXT_BYTES]);

/* ---- The service's configuration ----------------------------------------------------- */

/* KXGetProperty's buffer. */
#define KX_PROPERTY_BYTES 260

/* Copies the server property `name` (pushed by the service; "authentication_method",
 * download addresses and others) into `value`, cut at KX_PROPERTY_BYTES - 1 bytes on a
 * character boundary: 0; -1 for a null argument or handle; -2 when the service gave no such
 * property (none are held before the first answer of the service). */
KX_EXPORT int KXGetProperty(KXHandle h, const char* name, char value[KX_PROPERTY_BYTES]);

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

/* ---- The outgoing stream --------------------------------------------------------------- */

/* Starts the sender's thread with the own format: a picture of width x height (video is
 * sent only for 64..1024 in multiples of 16) and sound at `audio_rate` Hz with the configured
 * codec; the format becomes the own capabilities. Nothing is sent until KXConnectSender. 0;
 * -1 for a null handle. */
KX_EXPORT int KXStartSender(KXHandle h, int width, int height, int audio_rate);
/* Sends on the current conference's outgoing stream in the format negotiated with the other
 * party; `media_window` (copied, may be null) receives WM_KX_MEDIA KXM_STREAM_ENDED with
 * lParam 0 when the stream fails. `low_rate` non-zero for every conference but a private call.
 * The receive statistics are reset. 0 once the sender took the stream, 258 when it did not
 * answer within 5 s (it may still start); -1 for a null handle. */
KX_EXPORT int KXConnectSender(KXHandle h, const KXWindow* media_window, int low_rate);
/* Ends the stream (when connected) and the sender's thread. */
KX_EXPORT void KXStopSender(KXHandle h);
/* Ends the stream and reports the conference's bytes and time to the service. 0; -1 for a
 * null handle. */
KX_EXPORT int KXDisconnectSender(KXHandle h);
/* The current send rate and the sum of the receivers' rates, in bytes per second. 0; -1 for
 * a null handle or pointer (nothing written). */
KX_EXPORT int KXGetTraffic(KXHandle h, int* sent, int* received);

/* ---- Group conferences ------------------------------------------------------------------ */

/* KXGetReceiverState's name buffer. */
#define KX_RECEIVER_NAME_BYTES 261
/* Looks at participant event `event_id` (the lParam of KXE_PARTICIPANT_JOINED, _CHANGED or
 * _LEFT) of the current conference without taking it: returns the participant's media filter
 * for a new or changed event, 0 for a left or unknown one, and writes the participant's user
 * name into `name` ("" when unknown; cut at 260 bytes on a character boundary; may be null).
 * The receivers still open the stream of a new event afterwards. */
KX_EXPORT int KXGetReceiverState(KXHandle h, int event_id, char name[KX_RECEIVER_NAME_BYTES]);

#ifdef __cplusplus
}
#endif

#endif /* MORVELTA_MORVELTA_H_ */
