// kxclient: drives the engine library through its exports from standard input, one command a
// line, and writes one JSON object a line for every command and every message the engine
// posts to its window. For trying the engine by hand and for multi-process tests.
//
//   <export> <arguments...>   see Usage()
//   sleep <ms>                wait, letting the engine post
//   proxy-answer <answer> [<user> <password>]
//                             answer the last proxy question (KXProxyDialogEnd)
//   quit                      end (also at the end of the input)
//
// Every line of output is one JSON object: {"command": ...} for an export, {"post": ...} for
// a host message, {"render": ...} for a picture presented in a render window, {"meta": ...}
// for the commands above, {"error": ...} for a line that could not run. The program exits 0 after
// quit or the end of its input.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "tools/kxclient/arguments.h"
#include "tools/kxclient/command_error.h"
#include "tools/kxclient/command_line.h"
#include "tools/kxclient/export_table.h"
#include "tools/kxclient/host_message_json.h"
#include "tools/kxclient/host_window.h"
#include "tools/kxclient/output_queue.h"
#include "tools/kxclient/password_mask.h"

namespace {

using kxclient::Arguments;
using kxclient::ClientState;
using kxclient::CommandError;
using kxclient::CommandLine;
using kxclient::Json;
using kxclient::OutputQueue;
using kxclient::Token;

// Lines longer than this are refused unread (a JSON value of a command is far shorter).
constexpr std::size_t kMaxLineBytes = 1 << 20;
constexpr int kMaxSleepMs = 600000;

void Usage() {
  std::fputs(
      "usage: kxclient < commands\n"
      "  one command a line: an export's name and its arguments after the handle, or\n"
      "  sleep <ms> | proxy-answer <answer> [<user> <password>] | quit\n"
      "arguments: integers (decimal or 0x hex); texts (\"...\" with \\\" and \\\\ for blanks);\n"
      "  - for a null pointer; * for kxclient's out buffer (may be left out at the end);\n"
      "  @host for kxclient's window; KXProcess <op> <path> [<JSON value>], and the history,\n"
      "  flags and proxy set, take one JSON value to the end of the line; inside a KXProcess\n"
      "  value \"@render:<name>\" is a render window that prints every picture it is given.\n"
      "output: one JSON object a line per command, host message and error.\n",
      stderr);
}

// Meta commands; false when the name is none of them.
bool RunMeta(const std::string& name, CommandLine& line, ClientState& state, OutputQueue& out,
             bool* quit) {
  Json result;
  result["meta"] = name;
  if (name == "quit") {
    if (!line.AtEnd()) throw CommandError("quit takes no arguments");
    *quit = true;
  } else if (name == "sleep") {
    Arguments args(line.TakeRest(), nullptr);
    const int ms = args.Int();
    args.Finish();
    if (ms < 0 || ms > kMaxSleepMs) throw CommandError("sleep takes 0..600000 ms");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    result["ms"] = ms;
  } else if (name == "proxy-answer") {
    Arguments args(line.TakeRest(), nullptr);
    const int answer = args.Int();
    std::optional<std::string> user;
    std::optional<std::string> password;
    if (args.Remaining() > 0) {
      user = args.Text();
      password = args.Text();
    }
    args.Finish();
    result["question"] = state.host->AnswerProxy(user, password);
    result["answer"] = answer;
    result["result"] = KXProxyDialogEnd(answer);
  } else {
    return false;
  }
  out.Push(kxclient::ToLine(result));
  return true;
}

void RunLine(const std::string& text, ClientState& state, OutputQueue& out, bool* quit) {
  CommandLine line(text);
  Token name;
  if (!line.Next(&name) || name.text[0] == '#') return;  // blank or a comment
  if (name.quoted) throw CommandError("a command name is not quoted");
  if (RunMeta(name.text, line, state, out, quit)) return;

  const kxclient::ExportCommand* command = kxclient::FindExport(name.text);
  if (command == nullptr) throw CommandError("no such command: " + name.text);
  Arguments args(line.TakeRest(), state.host->window());
  Json result;
  result["command"] = name.text;
  command->run(state, args, result);
  // The arguments as read, placed after the name.
  Json ordered;
  ordered["command"] = name.text;
  ordered["args"] = args.echo();
  for (auto& [key, value] : result.items()) {
    if (key != "command") ordered[key] = value;
  }
  out.Push(kxclient::ToLine(ordered));
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    Usage();
    return 2;
  }
  OutputQueue out(stdout);
  kxclient::HostWindow host(out);
  kxclient::RenderWindows renders(out);
  ClientState state;
  state.host = &host;
  state.output = &out;
  state.renders = &renders;

  bool quit = false;
  std::string text;
  while (!quit && std::getline(std::cin, text)) {
    try {
      if (text.size() > kMaxLineBytes) throw CommandError("line longer than 1 MiB");
      RunLine(text, state, out, &quit);
    } catch (const std::exception& error) {
      Json line;
      line["error"] = kxclient::ShownError(text, error.what());
      const std::string shown = kxclient::ShownLine(text);
      line["line"] = shown.size() > 200 ? shown.substr(0, 200) + "..." : shown;
      out.Push(kxclient::ToLine(line));
    }
  }

  // The engine ends before the window it posts to.
  if (state.handle != nullptr) {
    KXRelease(state.handle);
    Json line;
    line["meta"] = "released";
    out.Push(kxclient::ToLine(line));
  }
  if (state.proxy_window_set) KXSetProxyDialog(nullptr);
  KXSetTrackCallBack(nullptr, nullptr, nullptr);
  Json line;
  line["meta"] = "end";
  out.Push(kxclient::ToLine(line));
  return 0;
}
