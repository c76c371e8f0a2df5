// A process command line: program, switches ("--name" or "--name=value", also with one dash)
// and plain arguments. A lone "--" ends switch parsing; everything after it is an argument.
//
// Decided here: switch names keep their case; a switch given twice keeps the last value;
// InitFromString splits like a Windows command line (blanks separate, double quotes group,
// 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal quote).
// GetArgv gives the program, the switches in the order they were first added, then the
// arguments (after a "--" when an argument itself begins with "-").
#ifndef CV_PLATFORM_CEF_COMMAND_LINE_H
#define CV_PLATFORM_CEF_COMMAND_LINE_H

#include <map>
#include <string>
#include <vector>

#include "cef/cef_base.h"
#include "cef/cef_string.h"

class CefCommandLine : public CefBaseRefCounted {
 public:
  using ArgumentList = std::vector<CefString>;
  using SwitchMap = std::map<CefString, CefString>;

  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // The command line the process was started with (empty before cef_execute_process or
  // cef_initialize saw the main arguments).
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

  bool IsValid() const { return true; }
  bool IsReadOnly() const { return false; }
  CefRefPtr<CefCommandLine> Copy() const;

  void InitFromArgv(int argc, const char* const* argv);
  void InitFromString(const CefString& command_line);
  void Reset();

  void GetArgv(std::vector<CefString>& argv) const;
  CefString GetCommandLineString() const;
  CefString GetProgram() const { return program_; }
  void SetProgram(const CefString& program) { program_ = program; }

  bool HasSwitches() const { return !switches_.empty(); }
  bool HasSwitch(const CefString& name) const;
  // Empty when the switch is absent or has no value.
  CefString GetSwitchValue(const CefString& name) const;
  void GetSwitches(SwitchMap& switches) const;
  void AppendSwitch(const CefString& name);
  void AppendSwitchWithValue(const CefString& name, const CefString& value);

  bool HasArguments() const { return !args_.empty(); }
  void GetArguments(ArgumentList& arguments) const { arguments = args_; }
  void AppendArgument(const CefString& argument) { args_.push_back(argument); }
  void PrependWrapper(const CefString& wrapper);

  // Splits a Windows-style command line into its elements.
  static std::vector<std::string> SplitCommandLine(const std::string& text);

 private:
  void InitFromElements(const std::vector<std::string>& elements);
  void SetSwitch(const std::string& name, const std::string& value, bool has_value);

  CefString program_;
  std::vector<CefString> wrapper_;
  // Insertion order kept for GetArgv; values looked up by name.
  std::vector<std::string> switch_order_;
  std::map<std::string, std::pair<bool, std::string>> switches_;
  ArgumentList args_;
  IMPLEMENT_REFCOUNTING(CefCommandLine);
};

inline CefRefPtr<CefCommandLine> cef_command_line_create() { return CefCommandLine::CreateCommandLine(); }

#endif  // CV_PLATFORM_CEF_COMMAND_LINE_H
