/*
 * Answers the control commands about calls and group rooms by asking the ConferenceService and
 * turning what it returns into text lines. "conference-direct" changes a setting; the three
 * listing commands only read. Each list closes with "end", so a reader can tell an empty list from
 * one still arriving. Any other first word gives nullopt, which leaves the command to the caller.
 */
#include "tools/broker/conference_control.h"

#include "tools/broker/control_text.h"

namespace kxbroker {
std::optional<std::vector<std::string>> ConferenceControl::Execute(
    const std::vector<std::string_view>& words) {
  if (words.empty()) return std::nullopt;
  if (words[0] == "conference-direct") {
    if (words.size() != 2 || (words[1] != "on" && words[1] != "off")) {
      return std::vector<std::string>{"error conference-direct on|off"};
    }
    conferences_.SetOfferDirect(words[1] == "on");
    return std::vector<std::string>{"ok"};
  }
  if (words[0] == "conferences") {
    std::vector<std::string> lines;
    for (const ConferenceService::Summary& c : conferences_.Conferences()) {
      // The names can come from clients, so each one goes through EscapeWord before it is put
      // among the fields of a line.
      lines.push_back("conference name=" + EscapeWord(c.name) + " caller=" + EscapeWord(c.caller) +
                      " callee=" + EscapeWord(c.callee) + " accepted=" + (c.accepted ? "1" : "0"));
    }
    lines.push_back("end");
    return lines;
  }
  if (words[0] == "groups") {
    std::vector<std::string> lines;
    // Puts the commas in first and escapes the joined text once, as a single word: the names "a"
    // and "b" become "a,b" and then go through EscapeWord together.
    auto joined = [](const std::vector<std::string>& names) {
      std::string text;
      for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
      return EscapeWord(text);
    };
    for (const GroupSummary& g : conferences_.Groups()) {
      lines.push_back("group name=" + EscapeWord(g.name) + " join=" + EscapeWord(g.join_name) +
                      " owner=" + EscapeWord(g.owner) + " type=" + std::to_string(g.type) +
                      " max=" + std::to_string(g.max_members) + " members=" + joined(g.members) +
                      " streams=" + joined(g.streams));
    }
    lines.push_back("end");
    return lines;
  }
  if (words[0] == "conference-recorded") {
    std::vector<std::string> lines;
    for (const ConferenceService::Record& r : conferences_.Recorded()) {
      lines.push_back("recorded method=" + EscapeWord(r.method) +
                      " conference=" + EscapeWord(r.conference) + " user=" + EscapeWord(r.user));
    }
    lines.push_back("end");
    return lines;
  }
  return std::nullopt;
}

}  // namespace kxbroker
