// TKXCore: login and the account's rights, calls, chat and remote commands, the address book.

#include <array>
#include <utility>

#include "client/components/core/buffer_text.h"
#include "client/components/core/core_constants.h"
#include "client/components/core/tkx_core.h"
#include "client/components/core/wiped_text.h"

namespace brisvane {
namespace {

// The rights each bit of the account word gives, for each subsystem.
struct RightOfBit {
  uint32_t bit;
  int communicator;  // a TAccountRights, or -1 for none
  int advisor;
};
// A bit can mean a different right in each subsystem: an account word with 0x20 and 0x80 set gives
// an advisor arCreateFree and arCreatePrivate, but a communicator arMultiConference and
// arCreateMulti. Bits 0x400 and 0x800 give a communicator nothing.
constexpr RightOfBit kRightsOfBits[] = {
    {0x20, arMultiConference, arCreateFree},
    {0x40, arSelectMulti, arCreateVIP},
    {0x80, arCreateMulti, arCreatePrivate},
    {0x100, arSearchHistory, arConnectFree},
    {0x200, arModifyAB, arConnectVIP},
    {0x400, -1, arConnectSP},
    {0x800, -1, arKick},
};

QString FromUtf8(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The three name buffers of KXGetMyName and KXGetOtherName.
struct NameBuffers {
  // Zeroed, so a name the engine does not write reads as empty instead of as leftover stack bytes.
  char user[KX_NAME_BYTES] = {};
  char display[KX_NAME_BYTES] = {};
  char third[KX_NAME_BYTES] = {};
};

}  // namespace

// True means only that the engine took the request. The outcome comes later as events: the rising
// login bit makes DecodeStatus call ReadMyInfo, while a failure reaches ActOnEvent, which clears
// logging_in_ for the numbers that end a login.
bool TKXCore::Login(const QString& user_name, const QString& password, bool auto_login) {
  if (!Started()) return false;
  logging_in_ = true;
  WipedText secret(password);
  // The temporary UTF-8 copy of the name lives until the end of this statement, so its pointer is
  // valid for this call only.
  const int result = engine_.KXLoginToServer(handle(), user_name.toUtf8().constData(),
                                             secret.data(), auto_login ? 1 : 0);
  if (result == 0) return true;
  logging_in_ = false;
  return false;
}

// Rights and names stay in place here; they are cleared when DecodeStatus sees the login bit fall.
void TKXCore::Logout() {
  if (Started()) engine_.KXLogoutServer(handle());
}

// DecodeStatus calls this when the login bit rises. On false it logs out and takes the bit out of
// its word, so a later step of the same pass sees the bit fall and runs ClearMyInfo on whatever
// was read here.
bool TKXCore::ReadMyInfo() {
  logging_in_ = false;
  if (!Started()) return false;
  NameBuffers names;
  const uint32_t account =
      static_cast<uint32_t>(engine_.KXGetMyName(handle(), names.user, names.display, names.third)) &
      0xFFFF;
  const uint32_t kind = subsystem_ == asAdvisor ? kAdvisorKind : kCommunicatorKind;
  // Both tests must hold: the account is marked valid and its kind is that of this subsystem, so a
  // valid advisor account is still refused in a communicator.
  const bool fits = (account & kAccountValidBit) != 0 && (account & kAccountKindMask) == kind;
  if (fits) {
    // Starts from nothing, so rights of an earlier account do not carry over.
    rights_ = 0;
    for (const RightOfBit& item : kRightsOfBits) {
      const int right = subsystem_ == asAdvisor ? item.advisor : item.communicator;
      // The test for -1 must come before RightBit, which would otherwise be given a value that is
      // no right.
      if ((account & item.bit) != 0 && right >= 0) {
        rights_ |= RightBit(static_cast<TAccountRights>(right));
      }
    }
  }
  my_display_name_ = FromUtf8(BufferText(names.display, KX_NAME_BYTES));
  my_user_name_ = BufferText(names.user, KX_NAME_BYTES);
  // Any answer but 0 and 1 counts as unsupported, and SetAutoLogin then does nothing.
  switch (engine_.KXGetAutologin(handle())) {
    case 0:
      auto_login_ = amDisabled;
      break;
    case 1:
      auto_login_ = amEnabled;
      break;
    default:
      auto_login_ = amUnsupported;
      break;
  }
  return fits;
}

void TKXCore::ClearMyInfo() {
  auto_login_ = amUnsupported;
  rights_ = 0;
  my_user_name_.clear();
  my_display_name_.clear();
}

void TKXCore::SetAutoLogin(TAutoLoginMode mode) {
  // The comparison relies on the order of the call states: those before csLoggedIn have no account
  // to change.
  if (!Started() || state_ < csLoggedIn || auto_login_ == amUnsupported || mode == amUnsupported) {
    return;
  }
  engine_.KXSetAutologin(handle(), mode == amEnabled ? 1 : 0);
  auto_login_ = mode;
}

// True says that the engine was running, not that the user was found; fields left unwritten come
// back empty.
bool TKXCore::ReadUserInfo(const std::string& user_id, TUserInfo* info) {
  if (!Started()) return false;
  std::array<std::array<char, KX_USER_INFO_FIELD_BYTES>, KX_USER_INFO_FIELDS> buffers{};
  // The engine takes an array of pointers, one for each field, all pointing into buffers. The
  // indices below are the engine's field order and go up to 6, so KX_USER_INFO_FIELDS must be at
  // least 7.
  std::array<char*, KX_USER_INFO_FIELDS> fields{};
  for (size_t i = 0; i < fields.size(); ++i) fields[i] = buffers[i].data();
  engine_.KXReadUserInfo(handle(), user_id.c_str(), fields.data());
  const auto field = [&](size_t i) { return BufferText(buffers[i].data(), buffers[i].size()); };
  info->user_name = field(0);
  info->display_name = FromUtf8(field(1));
  info->call_id = field(2);
  info->first_name = FromUtf8(field(3));
  info->last_name = FromUtf8(field(4));
  info->company = FromUtf8(field(5));
  info->phone = field(6);
  return true;
}

// The type is recorded even when the state forbids the call. ConnectSender later reads it to tell
// a private call from the other kinds.
void TKXCore::Call(const std::string& callee, const std::string& password, TConferenceType type) {
  conference_type_ = type;
  const std::string target =
      type == ctMulti || type == ctHotCreate ? kConferencePrefix + callee : callee;
  if (state_ != csLoggedIn) return;
  kx::Variant value = password.empty()
                          ? kx::Variant::Array({kx::Variant::UI1(type), kx::Variant::Bstr(target)})
                          : kx::Variant::Array({kx::Variant::UI1(type), kx::Variant::Bstr(target),
                                                kx::Variant::Bstr(password)});
  // csCalling is what lets DecodeStatus accept the rising conference bit; in another state it
  // drops the bit. A request that fails leaves the state at csLoggedIn.
  if (Process(kOpExecute, kPathCall, &value) == 0) SetCallState(csCalling);
}

// Goes to csCalling like an outgoing call, so both directions share the same path through
// DecodeStatus once the conference bit rises.
void TKXCore::AcceptCall(bool multi) {
  if (!Started() || engine_.KXAcceptProtocolConnect(handle()) != 0) return;
  conference_type_ = multi ? ctMulti : ctPrivate;
  SetCallState(csCalling);
}

int TKXCore::RejectCall() {
  if (!Started()) return -1;
  return engine_.KXRejectProtocolConnect(handle());
}

void TKXCore::Hangup() {
  if (!Started()) return;
  engine_.KXHangupProtocolConnect(handle(), 0);
  // Once the conference came up, its status bit falling ends the call.
  if (state_ == csCalling && !hand_shake_success_) BreakCall(cbCancelled);
}

void TKXCore::Invite(const std::string& user_id) {
  kx::Variant value = kx::Variant::Bstr(user_id);
  Process(kOpExecute, kPathInvite, &value);
}

// Asks the engine each time. The name kept from the start of the conference is conference_peer_,
// which DecodeStatus fills from here.
std::string TKXCore::GetOtherID() {
  if (!Started()) return {};
  NameBuffers names;
  engine_.KXGetOtherName(handle(), names.user, names.display, names.third);
  return BufferText(names.user, KX_NAME_BYTES);
}

QString TKXCore::GetOtherDisplayName() {
  if (!Started()) return {};
  NameBuffers names;
  engine_.KXGetOtherName(handle(), names.user, names.display, names.third);
  return FromUtf8(BufferText(names.display, KX_NAME_BYTES));
}

void TKXCore::SendChatMessage(const QString& text) {
  if (Started()) engine_.KXSendMessage(handle(), text.toUtf8().constData(), nullptr);
}

void TKXCore::SendCommand(const std::string& command, const std::string& user_id) {
  if (Started()) engine_.KXSendCommand(handle(), command.c_str(), user_id.c_str());
}

// echo_state_ is 2 while the request waits for the peer. TakeCommand sets it to 0 on the peer's
// commit of "on" and to 1 on that of "off"; the end of the conference also resets it to 1.
void TKXCore::RequestEcho(bool off) {
  if (!Started() || state_ != csInConference) return;
  echo_state_ = 2;
  SendCommand(off ? kEchoOff : kEchoOn, GetOtherID());
}

void TKXCore::SetEchoMode(int mode) {
  if (Started() && mode >= 0 && mode <= 3) engine_.KXSetEchoMode(handle(), mode);
}

// The engine's second argument picks the operation here and in the four methods below: 0 list, 1
// add, 2 delete, 3 search, 4 add by address. Each returns 0 when the engine is not started.
int TKXCore::BookRequestList(int kind) {
  if (!Started()) return 0;
  return engine_.KXAddressBook(handle(), 0, nullptr, kind);
}

int TKXCore::BookAddUser(const std::string& user_id) {
  if (!Started()) return 0;
  return engine_.KXAddressBook(handle(), 1, user_id.c_str(), KXL_BOOK);
}

int TKXCore::BookDeleteUser(const std::string& user_id) {
  if (!Started()) return 0;
  return engine_.KXAddressBook(handle(), 2, user_id.c_str(), KXL_BOOK);
}

int TKXCore::BookSearch(const QString& condition) {
  if (!Started()) return 0;
  return engine_.KXAddressBook(handle(), 3, condition.toUtf8().constData(), KXL_SEARCH);
}

int TKXCore::BookAddByAddress(const std::string& address) {
  if (!Started()) return 0;
  return engine_.KXAddressBook(handle(), 4, address.c_str(), KXL_BOOK);
}

// The handler runs while ListReady holds user_list_lock_, and the list is the core's own. Copy the
// rows to keep them, since the next load clears them.
void TKXCore::SetOnUserListReady(TUserListHandler handler) {
  // Wrapping an empty handler would make the event look set, and ListReady would then call into
  // nothing.
  if (!handler) {
    OnUserListReady = nullptr;
    return;
  }
  OnUserListReady = [handler = std::move(handler)](TKXCore&, uint32_t kind,
                                                   const std::vector<UserListRow>& list) {
    handler(kind, list);
  };
}

void TKXCore::SetOnBookResult(TBookResultHandler handler) {
  if (!handler) {
    OnBookResult = nullptr;
    return;
  }
  // The kind is one of the values 0 to 4 from kBookResults, and the request id is the event's
  // lparam.
  OnBookResult = [handler = std::move(handler)](TKXCore&, int32_t kind, int32_t request_id) {
    handler(kind, request_id);
  };
}

namespace {

// An event of TKXCore from a handler that does not take the sender; empty stays empty.
template <class Event, class Handler>
Event WithoutSender(Handler handler) {
  // DecodeStatus tests these events to choose its path: a wrapped empty handler would make it
  // offer an incoming call to nobody instead of rejecting it.
  if (!handler) return nullptr;
  return [handler = std::move(handler)](TKXCore&, auto&&... args) {
    handler(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace

void TKXCore::SetOnModeChange(TModeChangeHandler handler) {
  OnModeChange = WithoutSender<TNotifyModeChange>(std::move(handler));
}

void TKXCore::SetOnWarning(TWarningHandler handler) {
  OnWarning = WithoutSender<TNotifyWarning>(std::move(handler));
}

void TKXCore::SetOnCallBreak(TCallBreakHandler handler) {
  OnCallBreak = WithoutSender<TNotifyCallBreak>(std::move(handler));
}

// With no handler set, incoming calls and join requests are rejected at once.
void TKXCore::SetOnIncommingQuery(TIncommingHandler handler) {
  OnIncommingQuery = WithoutSender<TNotifyIcomming>(std::move(handler));
}

// This also gates the echo commands: DecodeStatus calls TakeCommand only while a handler is set,
// so without one a peer's echo request gets no commit.
void TKXCore::SetOnCommand(TCommandHandler handler) {
  OnCommand = WithoutSender<TNotifyCommand>(std::move(handler));
}

void TKXCore::SetOnUserDetail(TUserDetailHandler handler) {
  OnUserDetail = WithoutSender<TNotifyUserDetail>(std::move(handler));
}

void TKXCore::QueryUserStatus(const std::string& user_id) {
  kx::Variant value = kx::Variant::Bstr(user_id);
  Process(kOpExecute, kPathUserStatus, &value);
}

}  // namespace brisvane
