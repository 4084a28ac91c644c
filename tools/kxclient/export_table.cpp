/*
 * Maps export names to functions that read a command's arguments, call the export and write the
 * outcome into the command's JSON line as "result" and, for out arguments, "out". Exports that
 * take integers and texts can share the RunPlain template; those with buffers, structures or
 * windows have functions of their own. Arguments are read in full before the export is called, so
 * a malformed line is refused without side effects in the engine. The functions share ClientState:
 * RunInitialize stores the engine handle there, later calls pass it on, and RunRelease clears it.
 */
#include "tools/kxclient/export_table.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/variant/variant.h"
#include "tools/kxclient/command_error.h"
#include "tools/kxclient/host_message_json.h"
#include "tools/kxclient/json_variant.h"
#include "tools/kxclient/password_mask.h"

namespace kxclient {
namespace {

// KXGetServers' entries: more than any store holds, few enough to allocate without a thought.
constexpr int kMaxServerEntries = 4096;

// The pointer borrows from the optional's string, so the optional must be a local that outlives
// the export call. An empty text gives a pointer to a NUL, not a null pointer.
const char* CString(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// Stops at the first NUL or at size, whichever comes first, so a buffer the export filled without
// a terminator is not read past its end.
std::string BufferText(const char* buffer, std::size_t size) {
  return std::string(buffer, strnlen(buffer, size));
}

// An export of integers and texts only, its result an int or nothing: every argument is read
// from the line in order. Later exports of this shape take one line each.
template <class Param>
struct Held;

// The primary template has no body, so an export with a parameter type that lacks a specialization
// fails to compile instead of being read wrongly.
template <>
struct Held<int> {
  int value;
  static Held Read(Arguments& args) { return Held{args.Int()}; }
  int Pass() const { return value; }
};

template <>
struct Held<const char*> {
  std::optional<std::string> value;  // lives until the call returns
  static Held Read(Arguments& args) { return Held{args.Text()}; }
  const char* Pass() const { return CString(value); }
};

// The last parameter exists to deduce Params from the export's signature; the call itself goes
// through Export. For an export taking (KXHandle, int, const char*), the tuple reads an integer
// and then a text from the line, while the handle comes from the state.
template <auto Export, class Result, class... Params>
void RunPlain(ClientState& state, Arguments& args, Json& line, Result (*)(KXHandle, Params...)) {
  // A braced list reads the arguments left to right.
  const std::tuple<Held<Params>...> held{Held<Params>::Read(args)...};
  args.Finish();
  // The tuple owns the texts, so the pointers given by Pass stay valid during the call.
  std::apply(
      [&](const Held<Params>&... value) {
        if constexpr (std::is_void_v<Result>) {
          Export(state.handle, value.Pass()...);
          // An export without a return value still gets a "result" member, so the line keeps the
          // same shape.
          line["result"] = nullptr;
        } else {
          line["result"] = Export(state.handle, value.Pass()...);
        }
      },
      held);
}

template <auto Export>
constexpr ExportCommand PlainExport(const char* name) {
  // The lambda captures nothing, because the export is fixed by the template argument. Export is
  // passed a second time as a value so that RunPlain can deduce the parameter types.
  return ExportCommand{name, [](ClientState& state, Arguments& args, Json& line) {
                         RunPlain<Export>(state, args, line, Export);
                       }};
}

// ---- KXFlags as a JSON object of its named words -----------------------------------------

struct FlagField {
  const char* name;
  int32_t KXFlags::*field;
};
// FlagsFromJson and JsonFromFlags both walk this table, so a row added here is accepted on input
// and shown on output. Its order is the order of the words in the output.
constexpr FlagField kFlagFields[] = {
    {"PreciseScaling", &KXFlags::PreciseScaling},
    {"DisableDirect", &KXFlags::DisableDirect},
    {"FontSize", &KXFlags::FontSize},
    {"SelfX", &KXFlags::SelfX},
    {"SelfY", &KXFlags::SelfY},
    {"MyColor", &KXFlags::MyColor},
    {"Saturation", &KXFlags::Saturation},
    {"RenderAudioVolume", &KXFlags::RenderAudioVolume},
    {"MicrophoneVolume", &KXFlags::MicrophoneVolume},
    {"DisableScreenSaver", &KXFlags::DisableScreenSaver},
    {"CameraFPS", &KXFlags::CameraFPS},
    {"LMode", &KXFlags::LMode},
};

// The member must exist, which holds because callers pass names they have just met in the same
// object. The comparison is made in 64 bits before narrowing, so 2147483648 is refused here,
// although Arguments::Int would take it as a bit pattern.
int32_t Int32Member(const Json& object, const char* name) {
  const Json& value = object.at(name);
  if (!value.is_number_integer() || value.get<int64_t>() < INT32_MIN ||
      value.get<int64_t>() > INT32_MAX) {
    throw CommandError(std::string(name) + " is not a 32-bit integer");
  }
  return static_cast<int32_t>(value.get<int64_t>());
}

KXFlags FlagsFromJson(const Json& object) {
  if (!object.is_object()) throw CommandError("flags are a JSON object of named words");
  // Words that are not named stay 0. {"FontSize": 12} therefore sends zeros for the other words;
  // it does not merge with the flags the engine holds.
  KXFlags flags{};
  for (const auto& [name, value] : object.items()) {
    bool known = false;
    for (const FlagField& field : kFlagFields) {
      if (name == field.name) {
        flags.*field.field = Int32Member(object, field.name);
        known = true;
      }
    }
    // A misspelled word stops the command instead of being dropped without notice.
    if (!known) throw CommandError("no such flag word: " + name);
  }
  return flags;
}

Json JsonFromFlags(const KXFlags& flags) {
  Json object = Json::object();
  for (const FlagField& field : kFlagFields) object[field.name] = flags.*field.field;
  return object;
}

// ---- The exports ---------------------------------------------------------------------------

void RunProcess(ClientState& state, Arguments& args, Json& line) {
  const int op = args.Int();
  const std::optional<std::string> path = args.Text();
  // Takes the whole rest of the line, so no Finish is needed afterwards.
  const std::optional<Json> given = args.JsonRest();
  // The path decides whether passwords are hidden, both in the echo and in the value reported
  // after the call. A null path counts as no call path.
  const bool call = path && IsCallPath(*path);
  // Without a JSON argument the export still gets a pointer, to a default-constructed variant it
  // can fill.
  kx::Variant value;
  if (given) {
    value = VariantFromJson(*given, state.host->window(), state.renders);
    args.Echo(call ? HideCallPassword(*given) : *given);
  }
  line["result"] = KXProcess(state.handle, op, CString(path), &value);
  // The variant went in by address, so it is read back for what the export left in it. The type is
  // reported beside the value because the JSON form alone need not tell which variant type it was.
  const Json out = JsonFromVariant(value);
  line["out"]["value"] = call ? HideCallPassword(out) : out;
  line["out"]["vt"] = std::string(kx::VartypeName(value.type()));
}

void RunInitialize(ClientState& state, Arguments& args, Json& line) {
  // The flags pointer may be left out: "KXInitialize @host -" is the usual call.
  const bool flags_given = args.Remaining() == 3;
  // The token count must be taken before anything is read. With three tokens the first is the
  // flags argument; with two, as in "@host -", a buffer is assumed and its flags are still
  // reported.
  const bool flags_buffer = flags_given ? args.Out() : true;
  const KXWindow* host = args.Window();
  const std::optional<std::string> root = args.Text();
  args.Finish();
  // Without this check the new handle would overwrite the running engine's, and nothing could
  // release that engine any more.
  if (state.handle != nullptr) throw CommandError("an engine is running: KXRelease first");
  int flags = 0;
  state.handle = KXInitialize(flags_buffer ? &flags : nullptr, host, CString(root));
  // Reports whether a handle was obtained, not the handle itself, whose value would differ from
  // run to run.
  line["result"] = state.handle != nullptr;
  if (flags_buffer) line["out"]["flags"] = flags;
}

void RunRelease(ClientState& state, Arguments& args, Json& line) {
  args.Finish();
  KXRelease(state.handle);
  // Lets a later KXInitialize pass its check and keeps following commands from using the released
  // handle.
  state.handle = nullptr;
  line["result"] = nullptr;
}

void RunSetHistory(ClientState& state, Arguments& args, Json& line) {
  const std::optional<Json> given = args.JsonRest();
  // An absent argument is an error, while "-" arrives as a JSON null and deliberately sends a null
  // pointer.
  if (!given) throw CommandError("missing argument: the entries as a JSON array of texts");
  if (given->is_null()) {
    // JsonRest has already echoed the null, so this path needs no Echo.
    line["result"] = KXSetHistory(state.handle, nullptr);
    return;
  }
  if (!given->is_array() || given->size() > KX_HISTORY_ENTRIES) {
    throw CommandError("the entries are a JSON array of at most 10 texts");
  }
  // Zero-filled, so entries beyond the given list are empty texts and shorter texts end in a NUL.
  // A list of two leaves the other eight entries empty.
  char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES] = {};
  for (std::size_t i = 0; i < given->size(); ++i) {
    if (!(*given)[i].is_string()) throw CommandError("an entry is not a text");
    // A text of 260 bytes or more fills its entry without a NUL, as a careless caller would.
    const std::string& text = (*given)[i].get_ref<const std::string&>();
    std::memcpy(entries[i], text.data(), std::min(text.size(), sizeof entries[i]));
  }
  args.Echo(*given);
  line["result"] = KXSetHistory(state.handle, entries);
}

void RunGetHistory(ClientState& state, Arguments& args, Json& line) {
  const bool buffer = args.Out();
  args.Finish();
  char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES];
  // An entry the export leaves alone reads back as U's (0x55) over its full length, which tells it
  // apart from one that was set to an empty text.
  std::memset(entries, 0x55, sizeof entries);
  line["result"] = KXGetHistory(state.handle, buffer ? entries : nullptr);
  if (!buffer) return;
  Json texts = Json::array();
  for (const auto& entry : entries) texts.push_back(BufferText(entry, sizeof entry));
  line["out"]["entries"] = texts;
}

void RunSetFlags(ClientState& state, Arguments& args, Json& line) {
  const std::optional<Json> given = args.JsonRest();
  if (!given) throw CommandError("missing argument: the flags as a JSON object");
  if (given->is_null()) {
    line["result"] = KXSetFlags(state.handle, nullptr);
    return;
  }
  // Converted before the echo and the call, so an unknown word or a value out of range reaches
  // neither.
  const KXFlags flags = FlagsFromJson(*given);
  args.Echo(*given);
  line["result"] = KXSetFlags(state.handle, &flags);
}

void RunGetFlags(ClientState& state, Arguments& args, Json& line) {
  const bool buffer = args.Out();
  args.Finish();
  // Zeroed first, so flags the export does not write are reported as 0.
  KXFlags flags{};
  line["result"] = KXGetFlags(state.handle, buffer ? &flags : nullptr);
  if (buffer) line["out"]["flags"] = JsonFromFlags(flags);
}

void RunGetSkinName(ClientState& state, Arguments& args, Json& line) {
  const bool buffer = args.Out();
  args.Finish();
  // Starts empty, not marked, so a name the export does not write is reported as an empty text.
  char name[KX_SKIN_NAME_BYTES] = {};
  line["result"] = KXGetSkinName(state.handle, buffer ? name : nullptr);
  if (buffer) line["out"]["name"] = BufferText(name, sizeof name);
}

// One line per packet of the media tap; `user` is kxclient's output queue.
int TrackPacket(void* user, int type, int length, const uint8_t*, const char* stream) {
  Json line;
  line["track"] = type;
  line["length"] = length;
  line["stream"] = stream != nullptr ? std::string(stream) : std::string();
  static_cast<OutputQueue*>(user)->Push(ToLine(line));
  return 0;
}

void RunSetTrackCallBack(ClientState& state, Arguments& args, Json& line) {
  const std::optional<std::string> callback = args.Text();
  args.Finish();
  if (callback && *callback != "@track") throw CommandError("a track callback is @track or -");
  // The queue is passed along with the callback; for "-" both pointers are null.
  void* user = callback ? state.output : nullptr;
  // The result is true when the export hands back the user pointer it was given. For "-" that
  // means it returned null.
  line["result"] =
      KXSetTrackCallBack(state.handle, callback ? &TrackPacket : nullptr, user) == user;
}

void RunGetServers(ClientState& state, Arguments& args, Json& line) {
  const int capacity = args.Int();
  const bool entries_buffer = args.Out();
  const bool marker_buffer = args.Out();
  args.Finish();
  // Checked before the vector is sized by it. Zero and negative capacities pass, and the export
  // receives them unchanged.
  if (capacity > kMaxServerEntries) throw CommandError("capacity above 4096");
  // At least one entry is allocated, so a capacity of 0 or less still comes with a real buffer
  // pointer.
  std::vector<std::array<char, KX_SERVER_ENTRY_BYTES>> entries(capacity > 0 ? capacity : 1);
  int marker = 0;
  // The cast treats the vector's contiguous arrays as rows of a plain two-dimensional char table,
  // the form the export takes.
  const int result = KXGetServers(
      state.handle, capacity,
      entries_buffer ? reinterpret_cast<char(*)[KX_SERVER_ENTRY_BYTES]>(entries.data()) : nullptr,
      marker_buffer ? &marker : nullptr);
  line["result"] = result;
  if (entries_buffer) {
    Json texts = Json::array();
    // Bounded by the result and by the buffer: a result of 5 with a capacity of 3 prints three
    // entries, and a negative result prints none.
    for (int i = 0; i < result && i < static_cast<int>(entries.size()); ++i) {
      texts.push_back(BufferText(entries[i].data(), entries[i].size()));
    }
    line["out"]["entries"] = texts;
  }
  if (marker_buffer) {
    // The marker is shown as a number and also as text made of its bytes in memory order. The
    // extra zero byte ends that text even when no marker byte is 0.
    char text[sizeof marker + 1] = {};
    std::memcpy(text, &marker, sizeof marker);
    line["out"]["marker"] = marker;
    line["out"]["marker_text"] = std::string(text);
  }
}

void RunGetDefaultServer(ClientState& state, Arguments& args, Json& line) {
  const bool buffer = args.Out();
  args.Finish();
  // Zeroed, so a default server the export does not write shows as an empty name.
  char name[KX_DEFAULT_SERVER_BYTES] = {};
  line["result"] = KXGetDefaultServer(state.handle, buffer ? name : nullptr);
  if (buffer) line["out"]["name"] = BufferText(name, sizeof name);
}

void RunSetProxySet(ClientState&, Arguments& args, Json& line) {
  const std::optional<Json> given = args.JsonRest();
  if (!given) throw CommandError("missing argument: the proxy set as a JSON object");
  if (given->is_null()) {
    line["result"] = KXSetProxySet(nullptr);
    return;
  }
  if (!given->is_object()) throw CommandError("the proxy set is a JSON object");
  // Members left out are null pointers.
  int type = 0;
  uint16_t port = 0;
  // These locals back the pointers in the set, so they must stay alive until KXSetProxySet
  // returns. A pointer is filled in when its member is met: {"type": 1, "port": 1080} leaves host,
  // user and password null.
  std::array<char, KX_PROXY_TEXT_BYTES> host{}, user{}, password{};
  KXProxySet set{};
  for (const auto& [name, value] : given->items()) {
    if (name == "type") {
      type = Int32Member(*given, "type");
      set.type = &type;
    } else if (name == "port") {
      const int32_t number = Int32Member(*given, "port");
      // Checked before narrowing, since 65536 would otherwise turn into port 0.
      if (number < 0 || number > 65535) throw CommandError("port outside 0..65535");
      port = static_cast<uint16_t>(number);
      set.port = &port;
    } else if (name == "host" || name == "user" || name == "password") {
      if (!value.is_string()) throw CommandError(name + " is not a text");
      auto& buffer = name == "host" ? host : name == "user" ? user : password;
      const std::string& text = value.get_ref<const std::string&>();
      // Copies at most one byte less than the buffer holds. The array began as zeros, so the last
      // byte ends the text and a longer one is cut.
      std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
      (name == "host" ? set.host : name == "user" ? set.user : set.password) = buffer.data();
    } else {
      throw CommandError("no such proxy setting: " + name);
    }
  }
  // Echoed after the loop has accepted the members, with the password hidden; the export gets the
  // full text.
  args.Echo(HideProxyPassword(*given));
  line["result"] = KXSetProxySet(&set);
}

void RunGetProxySet(ClientState&, Arguments& args, Json& line) {
  const bool buffer = args.Out();
  args.Finish();
  // If the export leaves type alone, the line shows -2.
  int type = -2;
  uint16_t port = 0;
  std::array<char, KX_PROXY_TEXT_BYTES> host{}, user{}, password{};
  // The initializers follow KXProxySet's member order, so the two must be changed together.
  KXProxySet set{&type, host.data(), &port, user.data(), password.data()};
  KXGetProxySet(buffer ? &set : nullptr);
  line["result"] = nullptr;
  if (!buffer) return;
  // Replaces "out" as a whole; the nested pairs, each starting with a text, become one JSON
  // object. The password passes through the mask here too.
  line["out"] = {{"type", type},
                 {"host", BufferText(host.data(), host.size())},
                 {"port", port},
                 {"user", BufferText(user.data(), user.size())},
                 {"password", ShownPassword(BufferText(password.data(), password.size()))}};
}

void RunLoginToServer(ClientState& state, Arguments& args, Json& line) {
  const std::optional<std::string> name = args.Text();
  // Echoed masked, while the plain text stays in this local for the call.
  const std::optional<std::string> password = args.Password();
  const int auto_login = args.Int();
  args.Finish();
  line["result"] = KXLoginToServer(state.handle, CString(name), CString(password), auto_login);
}

void RunSetNetType(ClientState&, Arguments& args, Json& line) {
  const int type = args.Int();
  args.Finish();
  line["result"] = KXSetNetType(type);
}

void RunSetManualPort(ClientState&, Arguments& args, Json& line) {
  // "-" sends a null pointer, so the 0 that stands in for it below never reaches the export as a
  // port.
  const std::optional<int32_t> port = args.IntOrNull();
  const int op = args.Int();
  args.Finish();
  if (port && (*port < 0 || *port > 65535)) throw CommandError("port outside 0..65535");
  uint16_t value = static_cast<uint16_t>(port.value_or(0));
  line["result"] = KXSetManualPort(port ? &value : nullptr, op);
  // Read after the call from the variable the export was given by address, so a port the export
  // changed shows up here.
  if (port) line["out"]["port"] = value;
}

void RunSetProxyNetMode(ClientState&, Arguments& args, Json& line) {
  const std::optional<int32_t> mode = args.IntOrNull();
  args.Finish();
  int value = mode.value_or(0);
  KXSetProxyNetMode(mode ? &value : nullptr);
  line["result"] = nullptr;
  // As with the manual port, this is the value after the call, and it is absent when a null
  // pointer was sent.
  if (mode) line["out"]["mode"] = value;
}

void RunSetProxyDialog(ClientState& state, Arguments& args, Json& line) {
  const KXWindow* window = args.Window();
  args.Finish();
  // True when the export returns the same window it was given, which for "-" means a null return.
  line["result"] = KXSetProxyDialog(window) == window;
  // Follows the argument, not the result, so it is updated even when the comparison above is
  // false.
  state.proxy_window_set = window != nullptr;
}

void RunProxyDialogEnd(ClientState&, Arguments& args, Json& line) {
  const int answer = args.Int();
  args.Finish();
  line["result"] = KXProxyDialogEnd(answer);
}

void RunInterfaceGetVersion(ClientState&, Arguments& args, Json& line) {
  const std::optional<std::string> app = args.Text();
  const std::optional<std::string> version = args.Text();
  args.Finish();
  // This export takes no engine handle, so the state goes unused.
  line["result"] = KXInterfaceGetVersion(CString(app), CString(version));
}

void RunGetMyName(ClientState& state, Arguments& args, Json& line) {
  // Out arguments at the end may be left off: the command alone asks for three buffers, while a
  // single "-" nulls the user buffer and keeps the other two.
  const bool user_buffer = args.Out();
  const bool display_buffer = args.Out();
  const bool third_buffer = args.Out();
  args.Finish();
  // Filled with a mark first, so an export that leaves a buffer alone shows it.
  char user[KX_NAME_BYTES];
  char display[KX_NAME_BYTES];
  char third[KX_NAME_BYTES];
  std::memset(user, 0x55, sizeof user);
  std::memset(display, 0x55, sizeof display);
  std::memset(third, 0x55, sizeof third);
  // A null buffer is passed on as null and gets no member in "out", so a missing member is
  // distinct from an untouched one.
  line["result"] = KXGetMyName(state.handle, user_buffer ? user : nullptr,
                               display_buffer ? display : nullptr, third_buffer ? third : nullptr);
  if (user_buffer) line["out"]["user"] = BufferText(user, sizeof user);
  if (display_buffer) line["out"]["display"] = BufferText(display, sizeof display);
  if (third_buffer) line["out"]["third"] = BufferText(third, sizeof third);
}

void RunCommEnabled(ClientState& state, Arguments& args, Json& line) {
  args.Finish();
  KXCommEnabled(state.handle);
  line["result"] = nullptr;
}

void RunCommOperation(ClientState& state, Arguments& args, Json& line) {
  args.Finish();
  KXCommOperation(state.handle);
  line["result"] = nullptr;
}

void RunBwtStart(ClientState& state, Arguments& args, Json& line) {
  const KXWindow* window = args.Window();
  args.Finish();
  // "-" passes a null window on to the export, and its answer is reported as it comes.
  line["result"] = KXBwtStart(state.handle, window);
}

// Copies the record into JSON member by member. The text is read with its array size as a limit,
// because a record the export left alone holds no NUL.
Json JsonFromNetworkTestRecord(const NetworkTestRecord& record) {
  const BandwidthTestResult& result = record.result;
  return Json{{"text", BufferText(record.text, sizeof record.text)},
              {"progress", record.progress},
              {"reserved", record.reserved},
              {"result",
               {{"up_response_ms", result.up_response_ms},
                {"down_response_ms", result.down_response_ms},
                {"bytes_sent", result.bytes_sent},
                {"bytes_received", result.bytes_received},
                {"send_rate", result.send_rate},
                {"receive_rate", result.receive_rate},
                {"min_send_delay_ms", result.min_send_delay_ms},
                {"min_receive_delay_ms", result.min_receive_delay_ms},
                {"max_send_delay_ms", result.max_send_delay_ms},
                {"max_receive_delay_ms", result.max_receive_delay_ms}}}};
}

void RunBwtGet(ClientState& state, Arguments& args, Json& line) {
  // An integer follows, so this out argument has to be written out as "*" or "-"; left off, the
  // key would be taken for it and refused.
  const bool buffer = args.Out();
  const int key = args.Int();
  args.Finish();
  // Marked first, so an export that leaves the record alone shows it.
  NetworkTestRecord record;
  // The mark also shows in the numbers: a 32-bit integer left untouched prints as 1431655765,
  // which is 0x55555555.
  std::memset(&record, 0x55, sizeof record);
  line["result"] = KXBwtGet(state.handle, buffer ? &record : nullptr, key);
  if (buffer) line["out"]["record"] = JsonFromNetworkTestRecord(record);
}

// KXGetLoggedUsersList <kind>: the table as a JSON array (null for no table).
void RunGetLoggedUsersList(ClientState& state, Arguments& args, Json& line) {
  const int kind = args.Int();
  args.Finish();
  // The export sets this pointer to a table, which is read in place; nothing here frees it.
  // Starting from null makes an export that sets nothing look the same as one with no table.
  const KXUserEntry* table = nullptr;
  KXGetLoggedUsersList(state.handle, &table, kind);
  line["result"] = nullptr;
  if (table == nullptr) {
    line["out"]["table"] = nullptr;
    return;
  }
  Json entries = Json::array();
  // The engine ends every table; the bound only guards this tool against a broken one.
  constexpr std::size_t kMaxTableEntries = 100;
  // A null user_name ends the table, so a table whose first entry has none prints as an empty
  // array, not as null.
  for (std::size_t i = 0; i < kMaxTableEntries && table[i].user_name != nullptr; ++i) {
    const KXUserEntry& entry = table[i];
    // Building a JSON text from a null char pointer is undefined, so null members become empty
    // texts.
    const auto text = [](const char* value) { return value != nullptr ? value : ""; };
    entries.push_back({{"user_name", text(entry.user_name)},
                       {"display_name", text(entry.display_name)},
                       {"call_id", text(entry.call_id)},
                       {"status", static_cast<long long>(entry.status)},
                       {"time", text(entry.time)}});
  }
  line["out"]["table"] = std::move(entries);
}

// KXReadUserInfo <user> <buffers>: the seven filled texts, and whether the four the engine
// leaves alone kept their mark.
void RunReadUserInfo(ClientState& state, Arguments& args, Json& line) {
  const std::optional<std::string> user = args.Text();
  const bool buffers = args.Out();
  args.Finish();
  std::array<std::array<char, KX_USER_INFO_FIELD_BYTES>, KX_USER_INFO_FIELDS> fields;
  // The export takes an array of pointers, one per field, so the buffers live in fields and this
  // array just points into them.
  std::array<char*, KX_USER_INFO_FIELDS> pointers{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].fill(0x55);
    pointers[i] = fields[i].data();
  }
  line["result"] = KXReadUserInfo(state.handle, CString(user), buffers ? pointers.data() : nullptr);
  // Without buffers there is nothing to inspect, so the line carries the result alone.
  if (!buffers) return;
  constexpr std::size_t kFilled = 7;
  Json texts = Json::array();
  for (std::size_t i = 0; i < kFilled; ++i) {
    texts.push_back(BufferText(fields[i].data(), fields[i].size()));
  }
  bool untouched = true;
  for (std::size_t i = kFilled; i < fields.size(); ++i) {
    // One changed byte in any of these fields makes the answer false for good, since &= never
    // turns it back to true.
    untouched &= std::all_of(fields[i].begin(), fields[i].end(), [](char c) { return c == 0x55; });
  }
  line["out"]["fields"] = std::move(texts);
  line["out"]["rest_untouched"] = untouched;
}

// KXGetChatMessage / KXGetCommandMessage: the id, then the sender's and the text's buffers.
template <class Result>
void RunChatLookUp(ClientState& state, Arguments& args, Json& line,
                   Result (*look_up)(KXHandle, int, char*, char*)) {
  // The id is needed, but both buffers may be left off at the end: with just the id, sender and
  // text are both reported.
  const int id = args.Int();
  const bool sender_buffer = args.Out();
  const bool text_buffer = args.Out();
  args.Finish();
  // Marked first, so an export that leaves a buffer alone shows it; kept off the stack.
  std::vector<char> sender(KX_CHAT_TEXT_BYTES, 0x55);
  std::vector<char> text(KX_CHAT_TEXT_BYTES, 0x55);
  char* sender_out = sender_buffer ? sender.data() : nullptr;
  char* text_out = text_buffer ? text.data() : nullptr;
  // Result is deduced from the function pointer, so one template serves look-ups with and without
  // a return value; the void kind reports null.
  if constexpr (std::is_void_v<Result>) {
    look_up(state.handle, id, sender_out, text_out);
    line["result"] = nullptr;
  } else {
    line["result"] = look_up(state.handle, id, sender_out, text_out);
  }
  // Limited by the vector's size, since a buffer that still holds its mark has no NUL to stop at.
  if (sender_buffer) line["out"]["sender"] = BufferText(sender.data(), sender.size());
  if (text_buffer) line["out"]["text"] = BufferText(text.data(), text.size());
}

void RunGetChatMessage(ClientState& state, Arguments& args, Json& line) {
  // Shares its argument order and its output members with KXGetCommandMessage; the function
  // pointer is all that differs.
  RunChatLookUp(state, args, line, &KXGetChatMessage);
}

void RunGetCommandMessage(ClientState& state, Arguments& args, Json& line) {
  RunChatLookUp(state, args, line, &KXGetCommandMessage);
}

void RunGetProperty(ClientState& state, Arguments& args, Json& line) {
  const std::optional<std::string> name = args.Text();
  const bool buffer = args.Out();
  args.Finish();
  char value[KX_PROPERTY_BYTES];
  // A property the export does not write then shows as a run of U's, not as an empty value.
  std::memset(value, 0x55, sizeof value);
  line["result"] = KXGetProperty(state.handle, CString(name), buffer ? value : nullptr);
  if (buffer) line["out"]["value"] = BufferText(value, sizeof value);
}

void RunGetOtherName(ClientState& state, Arguments& args, Json& line) {
  const bool user_buffer = args.Out();
  const bool display_buffer = args.Out();
  const bool third_buffer = args.Out();
  args.Finish();
  // Marked first, as for KXGetMyName.
  char user[KX_NAME_BYTES];
  char display[KX_NAME_BYTES];
  char third[KX_NAME_BYTES];
  std::memset(user, 0x55, sizeof user);
  std::memset(display, 0x55, sizeof display);
  std::memset(third, 0x55, sizeof third);
  // Unlike in RunGetMyName, no return value is reported, so the marks in the buffers are the sign
  // of whether names were written.
  KXGetOtherName(state.handle, user_buffer ? user : nullptr, display_buffer ? display : nullptr,
                 third_buffer ? third : nullptr);
  line["result"] = nullptr;
  if (user_buffer) line["out"]["user"] = BufferText(user, sizeof user);
  if (display_buffer) line["out"]["display"] = BufferText(display, sizeof display);
  if (third_buffer) line["out"]["third"] = BufferText(third, sizeof third);
}

void RunConnectSender(ClientState& state, Arguments& args, Json& line) {
  const KXWindow* window = args.Window();
  // Comes after the window and has no default, so both arguments must be given.
  const int low_rate = args.Int();
  args.Finish();
  line["result"] = KXConnectSender(state.handle, window, low_rate);
}

void RunGetTraffic(ClientState& state, Arguments& args, Json& line) {
  const bool sent_buffer = args.Out();
  const bool received_buffer = args.Out();
  args.Finish();
  // Starting from -1 sets a counter the export did not write apart from one it set to 0.
  int sent = -1;
  int received = -1;
  line["result"] = KXGetTraffic(state.handle, sent_buffer ? &sent : nullptr,
                                received_buffer ? &received : nullptr);
  if (sent_buffer) line["out"]["sent"] = sent;
  if (received_buffer) line["out"]["received"] = received;
}

// KXGetReceiverState: the event id, then the name buffer.
void RunGetReceiverState(ClientState& state, Arguments& args, Json& line) {
  const int event_id = args.Int();
  const bool buffer = args.Out();
  args.Finish();
  char name[KX_RECEIVER_NAME_BYTES];
  // Marked so that the result can be compared with what happened to the name: a buffer of U's
  // means the export wrote nothing into it.
  std::memset(name, 0x55, sizeof name);
  line["result"] = KXGetReceiverState(state.handle, event_id, buffer ? name : nullptr);
  if (buffer) line["out"]["name"] = BufferText(name, sizeof name);
}

// The table. A later export adds its row here.
const ExportCommand kExports[] = {
    {"KXProcess", RunProcess},
    {"KXInterfaceGetVersion", RunInterfaceGetVersion},
    {"KXInitialize", RunInitialize},
    {"KXRelease", RunRelease},
    {"KXSetHistory", RunSetHistory},
    {"KXGetHistory", RunGetHistory},
    {"KXSetFlags", RunSetFlags},
    {"KXGetFlags", RunGetFlags},
    PlainExport<&KXSetDisableDirect>("KXSetDisableDirect"),
    PlainExport<&KXForceBicubic>("KXForceBicubic"),
    {"KXGetSkinName", RunGetSkinName},
    PlainExport<&KXSetSkinName>("KXSetSkinName"),
    PlainExport<&KXSetSaturation>("KXSetSaturation"),
    PlainExport<&KXSetJitter>("KXSetJitter"),
    PlainExport<&KXSetEchoMode>("KXSetEchoMode"),
    {"KXSetTrackCallBack", RunSetTrackCallBack},
    {"KXCommEnabled", RunCommEnabled},
    {"KXCommOperation", RunCommOperation},
    PlainExport<&KXCreateLoopBackChannel>("KXCreateLoopBackChannel"),
    PlainExport<&KXCloseLoopBackChannel>("KXCloseLoopBackChannel"),
    PlainExport<&KXQueryUserInfo>("KXQueryUserInfo"),
    {"KXGetServers", RunGetServers},
    {"KXGetDefaultServer", RunGetDefaultServer},
    PlainExport<&KXSetServer>("KXSetServer"),
    {"KXSetProxySet", RunSetProxySet},
    {"KXGetProxySet", RunGetProxySet},
    {"KXSetNetType", RunSetNetType},
    {"KXSetManualPort", RunSetManualPort},
    {"KXSetProxyNetMode", RunSetProxyNetMode},
    {"KXSetProxyDialog", RunSetProxyDialog},
    {"KXProxyDialogEnd", RunProxyDialogEnd},
    PlainExport<&KXSetCurrentServer>("KXSetCurrentServer"),
    {"KXGetMyName", RunGetMyName},
    PlainExport<&KXGetAutologin>("KXGetAutologin"),
    {"KXBwtStart", RunBwtStart},
    PlainExport<&KXBwtStop>("KXBwtStop"),
    {"KXBwtGet", RunBwtGet},
    {"KXLoginToServer", RunLoginToServer},
    PlainExport<&KXLogoutServer>("KXLogoutServer"),
    PlainExport<&KXSetAutologin>("KXSetAutologin"),
    PlainExport<&KXAddressBook>("KXAddressBook"),
    {"KXGetLoggedUsersList", RunGetLoggedUsersList},
    {"KXReadUserInfo", RunReadUserInfo},
    PlainExport<&KXSendMessage>("KXSendMessage"),
    PlainExport<&KXSendCommand>("KXSendCommand"),
    {"KXGetChatMessage", RunGetChatMessage},
    {"KXGetCommandMessage", RunGetCommandMessage},
    {"KXGetProperty", RunGetProperty},
    {"KXGetOtherName", RunGetOtherName},
    PlainExport<&KXAcceptProtocolConnect>("KXAcceptProtocolConnect"),
    PlainExport<&KXRejectProtocolConnect>("KXRejectProtocolConnect"),
    PlainExport<&KXHangupProtocolConnect>("KXHangupProtocolConnect"),
    PlainExport<&KXBanUser>("KXBanUser"),
    PlainExport<&KXBwtWizardOn>("KXBwtWizardOn"),
    PlainExport<&KXStartSender>("KXStartSender"),
    {"KXConnectSender", RunConnectSender},
    PlainExport<&KXStopSender>("KXStopSender"),
    PlainExport<&KXDisconnectSender>("KXDisconnectSender"),
    {"KXGetTraffic", RunGetTraffic},
    {"KXGetReceiverState", RunGetReceiverState},
};

}  // namespace

// The span refers to the static table, so it and the pointers from FindExport stay valid while the
// program runs.
std::span<const ExportCommand> ExportCommands() { return kExports; }

// Compares whole names with case, row by row, so the first match wins if a name were listed twice.
// An unknown name gives null, which the caller has to check before running the command.
const ExportCommand* FindExport(std::string_view name) {
  for (const ExportCommand& command : kExports) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace kxclient
