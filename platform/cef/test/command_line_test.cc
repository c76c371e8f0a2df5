#include <gtest/gtest.h>

#include "cef/cef_command_line.h"

namespace {

TEST(CefCommandLine, SplitsLikeAWindowsCommandLine) {
  struct Case {
    std::string text;
    std::vector<std::string> parts;
  } cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\\\\\"b c\"", {"a\\b c"}},       // 2 backslashes + quote: one backslash, quote toggles
      {"a\\\"b", {"a\"b"}},               // odd backslashes: literal quote
      {"a\\b", {"a\\b"}},                 // backslashes without a quote stay
      {"\"\"", {""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parts, CefCommandLine::SplitCommandLine(c.text)) << c.text;
}

TEST(CefCommandLine, SwitchesValuesAndArguments) {
  CefRefPtr<CefCommandLine> cl = cef_command_line_create();
  cl->InitFromString("prog.exe --type=renderer -single --cpa= file1 -- --not-a-switch");
  EXPECT_EQ(CefString("prog.exe"), cl->GetProgram());
  EXPECT_TRUE(cl->HasSwitch("type"));
  EXPECT_EQ(CefString("renderer"), cl->GetSwitchValue("type"));
  EXPECT_TRUE(cl->HasSwitch("single"));
  EXPECT_TRUE(cl->GetSwitchValue("single").empty());
  EXPECT_TRUE(cl->HasSwitch("cpa"));
  EXPECT_FALSE(cl->HasSwitch("Type"));
  CefCommandLine::ArgumentList args;
  cl->GetArguments(args);
  ASSERT_EQ(2u, args.size());
  EXPECT_EQ(CefString("--not-a-switch"), args[1]);
}

TEST(CefCommandLine, AppendedSwitchesAppearInArgvAndSurviveARoundTrip) {
  CefRefPtr<CefCommandLine> cl = cef_command_line_create();
  cl->InitFromString("prog");
  cl->AppendSwitchWithValue("autoplay-policy", "no-user-gesture-required");
  cl->AppendSwitch("disable-web-security");
  cl->AppendSwitchWithValue("title", "a \"quoted\" value\\");
  cl->AppendArgument("-dash-arg");
  std::vector<CefString> argv;
  cl->GetArgv(argv);
  ASSERT_EQ(6u, argv.size());
  EXPECT_EQ(CefString("--autoplay-policy=no-user-gesture-required"), argv[1]);
  EXPECT_EQ(CefString("--disable-web-security"), argv[2]);
  EXPECT_EQ(CefString("--"), argv[4]);

  CefRefPtr<CefCommandLine> again = cef_command_line_create();
  again->InitFromString(cl->GetCommandLineString());
  EXPECT_EQ(CefString("a \"quoted\" value\\"), again->GetSwitchValue("title"));
  CefCommandLine::ArgumentList args;
  again->GetArguments(args);
  ASSERT_EQ(1u, args.size());
  EXPECT_EQ(CefString("-dash-arg"), args[0]);
}

}  // namespace
