// kxclient's parts without the engine: the command line, the arguments, the value conversion
// and the host message lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "morvelta/morvelta.h"
#include "tools/kxclient/arguments.h"
#include "tools/kxclient/command_error.h"
#include "tools/kxclient/command_line.h"
#include "tools/kxclient/host_message_json.h"
#include "tools/kxclient/json_variant.h"
#include "tools/kxclient/password_mask.h"

namespace kxclient {
namespace {

// Reads until Next returns false. A CommandError thrown by Next passes straight through, which the
// malformed quote test relies on.
std::vector<Token> Tokens(const std::string& text) {
  CommandLine line(text);
  std::vector<Token> tokens;
  Token token;
  while (line.Next(&token)) tokens.push_back(token);
  return tokens;
}

TEST(KxclientCommandLine, TokensAndQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> texts;
    std::vector<bool> quoted;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"  \t ", {}, {}},
      {"KXSetServer TEST:1 127.0.0.1 5050",
       {"KXSetServer", "TEST:1", "127.0.0.1", "5050"},
       {false, false, false, false}},
      {"a \"two words\" c", {"a", "two words", "c"}, {false, true, false}},
      {R"(p "say \"hi\" \\ now")", {"p", R"(say "hi" \ now)"}, {false, true}},
      {R"(Protocol\InputBandwidth "C:\dir")",
       {R"(Protocol\InputBandwidth)", R"(C:\dir)"},
       {false, true}},
      {"- \"-\" \"\"", {"-", "-", ""}, {false, true, true}},
      {"x\r", {"x"}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<Token> tokens = Tokens(c.line);
    ASSERT_EQ(tokens.size(), c.texts.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].text, c.texts[i]);
      EXPECT_EQ(tokens[i].quoted, c.quoted[i]);
    }
  }
}

TEST(KxclientCommandLine, MalformedQuotesAreErrors) {
  // In turn: a quote that is never closed, text directly after a closing quote, and a line whose
  // second quote is escaped and so closes nothing.
  for (const char* text : {"\"open", "a \"b\"c", "\"\\\""}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Tokens(text), CommandError);
  }
}

TEST(KxclientCommandLine, RestOfTheLine) {
  CommandLine line("  1 Protocol\\Call   [0, \"bob id\", \"\"]  ");
  Token token;
  ASSERT_TRUE(line.Next(&token));
  ASSERT_TRUE(line.Next(&token));
  // The rest comes back raw, with its quotes and inner spaces kept and only the outer blanks cut,
  // because it is JSON text and must not be split into tokens.
  EXPECT_EQ(line.TakeRest(), "[0, \"bob id\", \"\"]");
  EXPECT_TRUE(line.AtEnd());
  EXPECT_FALSE(line.Next(&token));

  // The object is const, so counting cannot use up tokens. The quoted "b c" counts once, which
  // gives 3.
  const CommandLine counted("a \"b c\" d");
  EXPECT_EQ(counted.CountRemaining(), 3u);
}

TEST(KxclientArguments, ReadAndEcho) {
  KXWindow host{};
  // The reads below must follow the order of the words in the line, since each one takes the next
  // word.
  Arguments args("-5 0xFFFFFFFF \"a b\" - @host * - [1, true]", &host);
  EXPECT_EQ(args.Int(), -5);
  // Hexadecimal is taken as a 32-bit pattern, so 0xFFFFFFFF reads as -1, although the decimal
  // 4294967296 is refused as out of range.
  EXPECT_EQ(args.Int(), -1);
  EXPECT_EQ(args.Text(), "a b");
  EXPECT_EQ(args.Text(), std::nullopt);
  EXPECT_EQ(args.Window(), &host);
  // For an out argument * asks for a buffer and - passes a null pointer.
  EXPECT_TRUE(args.Out());
  EXPECT_FALSE(args.Out());
  const std::optional<Json> value = args.JsonRest();
  ASSERT_TRUE(value.has_value());
  // JsonRest does not echo by itself: the expected echo holds the array once, and it comes from
  // this call. A caller can therefore mask a value before it is shown.
  args.Echo(*value);
  args.Finish();
  EXPECT_TRUE(args.Out());  // an out argument left out at the end: kxclient's buffer
  // Eight entries for eight words; the out argument left out at the end adds none.
  EXPECT_EQ(ToLine(args.echo()), R"([-5,-1,"a b",null,"@host","*",null,[1,true]])");
}

TEST(KxclientPasswords, EchoedResultsAndErrorLinesShowNone) {
  Arguments args("alice s3cret \"\" - 1", nullptr);
  EXPECT_EQ(args.Text(), "alice");
  EXPECT_EQ(args.Password(), "s3cret");  // the export gets it as it came
  // An empty password and an absent one stay apart, and the echo shows them as "" and null, not as
  // stars.
  EXPECT_EQ(args.Password(), "");
  EXPECT_EQ(args.Password(), std::nullopt);
  EXPECT_EQ(args.Int(), 1);
  EXPECT_EQ(ToLine(args.echo()), R"(["alice","***","",null,1])");

  // The password of a call is the third element. A shorter array or an empty password comes back
  // unchanged.
  EXPECT_EQ(HideCallPassword(Json::parse(R"([3, "@room", "s3cret", 1])")),
            Json::parse(R"([3, "@room", "***", 1])"));
  EXPECT_EQ(HideCallPassword(Json::parse(R"([0, "bob", ""])")), Json::parse(R"([0, "bob", ""])"));
  EXPECT_EQ(HideCallPassword(Json::parse(R"([0, "bob"])")), Json::parse(R"([0, "bob"])"));
  EXPECT_EQ(HideProxyPassword(Json::parse(R"({"type": 2, "user": "u", "password": "s3cret"})")),
            Json::parse(R"({"type": 2, "user": "u", "password": "***"})"));
  // The value is masked whatever its type, so a number given by mistake does not show either.
  EXPECT_EQ(HideProxyPassword(Json::parse(R"({"password": 7})")),
            Json::parse(R"({"password": "***"})"));
  // The whole path has to match; a longer name that merely begins the same way is not a call.
  EXPECT_TRUE(IsCallPath("Protocol\\Call"));
  EXPECT_FALSE(IsCallPath("Protocol\\Caller"));

  struct Case {
    const char* line;
    const char* shown;
  };
  // These lines may be malformed, so the password cannot be picked out of them; everything after
  // the command name is hidden instead. Where an open quote makes the name itself unreadable, the
  // whole line goes. KXProcess is hidden for a call path, even one with an unclosed quote, and is
  // shown in full for another path.
  const Case cases[] = {
      {"KXLoginToServer alice s3cret 0 1", "KXLoginToServer ***"},
      {"KXSetProxySet {\"password\": \"s3cret\"", "KXSetProxySet ***"},
      {"proxy-answer 2 u s3cret extra", "proxy-answer ***"},
      {"KXProcess 2 Protocol\\Call [0, \"bob\", \"s3cret\"", "KXProcess ***"},
      {"KXProcess 2 \"Protocol\\Call", "KXProcess ***"},
      {"\"KXLoginToServer alice s3cret", "***"},
      {"KXProcess 1 Protocol\\InputBandwidth [1,", "KXProcess 1 Protocol\\InputBandwidth [1,"},
      {"KXSetJitter 12x", "KXSetJitter 12x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ShownLine(c.line), c.shown);
  }
  // The message of such a line may quote it.
  EXPECT_EQ(ShownError("KXSetProxySet {\"password\": \"s3cret\"",
                       "not one JSON value: {\"password\": \"s3cret\""),
            "not one JSON value: ***");
  // This message quotes nothing from the line, so it stays whole even though the command carries a
  // password.
  EXPECT_EQ(ShownError("KXLoginToServer a b 0 1", "too many arguments"), "too many arguments");
  EXPECT_EQ(ShownError("KXSetJitter 12x", "not a 32-bit integer: 12x"),
            "not a 32-bit integer: 12x");
}

TEST(KxclientArguments, BadArgumentsAreErrors) {
  KXWindow host{};
  struct Case {
    const char* line;
    int reads;  // 0 Int, 1 Window, 2 Out, 3 JsonRest, 4 Text then Finish
  };
  // The numbers sit just past the limits: 4294967296 is one more than 32 bits hold, and
  // -2147483649 is one below the smallest signed value. A quoted "@host" is plain text and not a
  // window, "1 2" is two JSON values, and "a b" leaves b unread when Finish is called.
  const Case cases[] = {
      {"", 0},       {"12x", 0},          {"4294967296", 0}, {"-2147483649", 0}, {"0x", 0},
      {"\"5\"x", 0}, {"@render:self", 1}, {"host", 1},       {"\"@host\"", 1},   {"+", 2},
      {"[1,", 3},    {"1 2", 3},          {"a b", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Built outside EXPECT_THROW, so the constructor has to accept even a malformed line and leave
    // the error to the read.
    Arguments args(c.line, &host);
    switch (c.reads) {
      case 0:
        EXPECT_THROW(args.Int(), CommandError);
        break;
      case 1:
        EXPECT_THROW(args.Window(), CommandError);
        break;
      case 2:
        EXPECT_THROW(args.Out(), CommandError);
        break;
      case 3:
        EXPECT_THROW(args.JsonRest(), CommandError);
        break;
      default:
        args.Text();
        EXPECT_THROW(args.Finish(), CommandError);
    }
  }
}

TEST(KxclientValues, JsonToVariantAndBack) {
  KXWindow host{};
  const Json input = Json::parse(R"([0, "bob-callid", "", true, -7, "@host", null, [2]])");
  const kx::Variant value = VariantFromJson(input, &host);
  ASSERT_TRUE(value.IsArrayOfVariants());
  const kx::VariantArray& elements = value.array();
  ASSERT_EQ(elements.size(), 8u);
  EXPECT_EQ(elements[0], kx::Variant::I4(0));
  EXPECT_EQ(elements[1], kx::Variant::Bstr("bob-callid"));
  EXPECT_EQ(elements[2], kx::Variant::Bstr(""));
  EXPECT_EQ(elements[3], kx::Variant::Bool(true));
  EXPECT_EQ(elements[4], kx::Variant::I4(-7));
  // A window travels as its address in an unsigned integer of pointer size, the form that turns
  // into a hexadecimal string on the way back.
  EXPECT_EQ(elements[5], kx::Variant::UIntPtr(reinterpret_cast<uintptr_t>(&host)));
  EXPECT_TRUE(elements[6].IsEmpty());
  EXPECT_TRUE(elements[7].IsArrayOfVariants());

  Json back = JsonFromVariant(value);
  back[5] = "host";  // the address differs from run to run
  EXPECT_EQ(ToLine(back), R"([0,"bob-callid","",true,-7,"host",null,[2]])");
  // An unsigned value stays unsigned here, 4294967295 and not -1. Integers of pointer size become
  // hexadecimal text instead of numbers.
  EXPECT_EQ(JsonFromVariant(kx::Variant::UI4(0xFFFFFFFF)), Json(4294967295u));
  EXPECT_EQ(JsonFromVariant(kx::Variant::IntPtr(0x1234)), Json("0x1234"));
}

TEST(KxclientValues, RefusedValues) {
  // Twenty nested arrays are valid JSON, so the parser takes them and the refusal must come from
  // the conversion's own limit on depth. The other texts are one past each end of the 32-bit
  // range, a fraction, an object and a render window.
  const std::string deep = std::string(20, '[') + "1" + std::string(20, ']');
  for (const std::string& text :
       {std::string("2147483648"), std::string("-2147483649"), std::string("1.5"),
        std::string("{\"a\": 1}"), std::string("\"@render:x\""), deep}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(VariantFromJson(Json::parse(text), nullptr), CommandError);
  }
}

TEST(KxclientHostMessages, EventLines) {
  struct Case {
    uint32_t msg;
    uintptr_t wparam;
    intptr_t lparam;
    const char* line;
  };
  // In wParam the high half holds the flags and the low half the code, whose low 12 bits are the
  // event: 0x00041040 gives the flag 0x00040000, the code 0x1040 and the event 0x40, which is 64.
  // A flag without a name is printed as hexadecimal, a code without one gets an empty name, and a
  // message number without one gets null. Lines are compared as text, so the order of the keys
  // counts too.
  const Case cases[] = {
      {WM_KX_EVENT, 0x00041040, 0,
       R"({"post":1040,"message":"WM_KX_EVENT","wParam":"0x00041040","flags":["KXS_ONLINE"],)"
       R"("code":"0x1040","code_name":"KXE_LOGIN_STATE","event":64,"lParam":0})"},
      {WM_KX_EVENT, 0x00001015, 0,
       R"({"post":1040,"message":"WM_KX_EVENT","wParam":"0x00001015","flags":[],)"
       R"("code":"0x1015","code_name":"KXE_NOANSWER","event":21,"lParam":0})"},
      {WM_KX_EVENT, 0x00450000, 17,
       R"({"post":1040,"message":"WM_KX_EVENT","wParam":"0x00450000","flags":["KXS_LOGGEDIN",)"
       R"("KXS_ONLINE","KXS_CHAT"],"code":"0x0000","code_name":"","event":0,"lParam":17})"},
      {WM_KX_EVENT, 0x00051690, 3,
       R"({"post":1040,"message":"WM_KX_EVENT","wParam":"0x00051690","flags":["KXS_LOGGEDIN",)"
       R"("KXS_ONLINE"],"code":"0x1690","code_name":"KXE_LIST_READY","event":1680,"list":9,)"
       R"("lParam":3})"},
      {WM_KX_EVENT, 0x00021099, 0,
       R"({"post":1040,"message":"WM_KX_EVENT","wParam":"0x00021099","flags":["0x00020000"],)"
       R"("code":"0x1099","code_name":"","event":153,"lParam":0})"},
      {WM_KX_MEDIA, 6, 0,
       R"({"post":1041,"message":"WM_KX_MEDIA","wParam":"0x00000006","kind":6,)"
       R"("kind_name":"KXM_MEDIA_CONNECTED","lParam":0})"},
      {WM_KX_NETTEST, 2, -1,
       R"({"post":1046,"message":"WM_KX_NETTEST","wParam":"0x00000002","lParam":-1})"},
      {0x999, 1, 2, R"({"post":2457,"message":null,"wParam":"0x00000001","lParam":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ToLine(DescribeHostMessage(c.msg, c.wparam, c.lparam)), c.line);
  }
}

TEST(KxclientHostMessages, InvalidUtf8StaysOneLine) {
  Json line;
  // The byte 0xff is not valid UTF-8 and comes out as the replacement character EF BF BD; the
  // newline is escaped. Without both, the output could stop being one JSON value per line.
  line["text"] = std::string("a\xff\nb");
  EXPECT_EQ(ToLine(line), "{\"text\":\"a\xEF\xBF\xBD\\nb\"}");
}

}  // namespace
}  // namespace kxclient
