/*
 * Parses a command line into a program, switches and plain arguments, and writes them back out as
 * a vector or one string. InitFromString splits its text first and then, like InitFromArgv, hands
 * the elements to InitFromElements, which clears earlier state and sorts them. switches_ holds the
 * values by name, while switch_order_ holds the names in order of first use; parsing and the
 * Append calls go through SetSwitch, which keeps the two in step. The process-wide instance sits
 * behind a mutex that guards the pointer, not the object's contents.
 */
#include "cef/cef_command_line.h"

#include <mutex>

namespace {
std::mutex g_global_mutex;
CefRefPtr<CefCommandLine> g_global;
}  // namespace

namespace cef_internal {
// Set once by cef_execute_process / cef_initialize / the web-process start-up.
void SetGlobalCommandLine(CefRefPtr<CefCommandLine> command_line) {
  std::lock_guard<std::mutex> lock(g_global_mutex);
  g_global = command_line;
}
}  // namespace cef_internal

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CefCommandLine(); }

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  std::lock_guard<std::mutex> lock(g_global_mutex);
  // A call that comes before SetGlobalCommandLine creates an empty object and keeps it. A later
  // Set replaces the pointer, so earlier callers go on holding the old object.
  if (!g_global) g_global = CreateCommandLine();
  return g_global;
}

// Each container is assigned by value, so later changes to one object don't show in the other. A
// new field has to be added here and in Reset.
CefRefPtr<CefCommandLine> CefCommandLine::Copy() const {
  CefRefPtr<CefCommandLine> c = CreateCommandLine();
  c->program_ = program_;
  c->wrapper_ = wrapper_;
  c->switch_order_ = switch_order_;
  c->switches_ = switches_;
  c->args_ = args_;
  return c;
}

void CefCommandLine::Reset() {
  program_.clear();
  wrapper_.clear();
  switch_order_.clear();
  switches_.clear();
  args_.clear();
}

// Backslashes are special only in front of a double quote, so a path such as C:\dir passes through
// unchanged. White space inside quotes belongs to the element.
std::vector<std::string> CefCommandLine::SplitCommandLine(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  bool in_token = false, in_quotes = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      size_t n = 0;
      while (i < text.size() && text[i] == '\\') ++n, ++i;
      if (i < text.size() && text[i] == '"') {
        // Each pair before a quote yields one backslash, and an odd one left over makes the quote
        // literal. Three backslashes and a quote give one backslash and a quote character; two
        // give one backslash, and the quote then toggles quoting.
        cur.append(n / 2, '\\');
        if (n % 2) {
          cur.push_back('"');
          ++i;
        }
      } else {
        cur.append(n, '\\');
      }
      in_token = true;
      continue;
    }
    if (c == '"') {
      in_quotes = !in_quotes;
      // Set even though nothing was added to cur, so that a bare pair of quotes still yields an
      // empty element.
      in_token = true;
      ++i;
      continue;
    }
    if ((c == ' ' || c == '\t' || c == '\n' || c == '\r') && !in_quotes) {
      if (in_token) out.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is emptied before the next element.
      cur.clear();
      in_token = false;
      ++i;
      continue;
    }
    cur.push_back(c);
    in_token = true;
    ++i;
  }
  // An unclosed quote runs to the end of the text, and what was gathered still counts.
  if (in_token) out.push_back(std::move(cur));
  return out;
}

void CefCommandLine::SetSwitch(const std::string& name, const std::string& value, bool has_value) {
  auto it = switches_.find(name);
  // Setting a known name again changes its value but keeps its first position.
  if (it == switches_.end()) switch_order_.push_back(name);
  switches_[name] = {has_value, value};
}

void CefCommandLine::InitFromElements(const std::vector<std::string>& elements) {
  Reset();
  if (elements.empty()) return;
  program_ = elements[0];
  bool switches_done = false;
  for (size_t i = 1; i < elements.size(); ++i) {
    const std::string& e = elements[i];
    // Only the first "--" is a separator. From app --lang=en -v page -- -x come the program app,
    // the switches lang=en and v, and the arguments page and -x.
    if (!switches_done && e == "--") {
      switches_done = true;
      continue;
    }
    // A lone "-" fails the size test and becomes an argument.
    if (!switches_done && e.size() > 1 && e[0] == '-') {
      size_t start = (e.size() > 2 && e[1] == '-') ? 2 : 1;
      std::string body = e.substr(start);
      if (!body.empty()) {
        // The first equals sign splits, so --a=b=c has the value b=c.
        size_t eq = body.find('=');
        if (eq == std::string::npos)
          SetSwitch(body, "", false);
        else
          SetSwitch(body.substr(0, eq), body.substr(eq + 1), true);
        continue;
      }
    }
    args_.push_back(e);
  }
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  std::vector<std::string> elements;
  // Null entries turn into empty strings, since building a std::string from a null pointer is
  // undefined.
  for (int i = 0; i < argc; ++i) elements.emplace_back(argv[i] ? argv[i] : "");
  InitFromElements(elements);
}

void CefCommandLine::InitFromString(const CefString& command_line) {
  InitFromElements(SplitCommandLine(command_line.ToString()));
}

void CefCommandLine::GetArgv(std::vector<CefString>& argv) const {
  argv.clear();
  // Wrappers come ahead of the program, so parsing this output again would take the first wrapper
  // as the program.
  for (const auto& w : wrapper_) argv.push_back(w);
  argv.push_back(program_);
  for (const auto& name : switch_order_) {
    const auto& [has_value, value] = switches_.at(name);
    argv.push_back(has_value ? "--" + name + "=" + value : "--" + name);
  }
  // An argument with a leading dash would be read back as a switch, so one such argument puts "--"
  // in front of them all.
  bool need_separator = false;
  for (const auto& a : args_) {
    std::string s = a.ToString();
    if (!s.empty() && s[0] == '-') need_separator = true;
  }
  if (need_separator) argv.push_back("--");
  for (const auto& a : args_) argv.push_back(a);
}

CefString CefCommandLine::GetCommandLineString() const {
  std::vector<CefString> argv;
  GetArgv(argv);
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string a = argv[i].ToString();
    if (i) out.push_back(' ');
    // An empty element needs quotes too, or it would vanish between two spaces.
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
      out += a;
      continue;
    }
    // Quote so that SplitCommandLine gives the element back.
    out.push_back('"');
    size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // Doubles the pending backslashes and adds one to escape the quote: one backslash and a
        // quote become three backslashes and a quote.
        out.append(backslashes * 2 + 1, '\\');
      } else {
        out.append(backslashes, '\\');
      }
      backslashes = 0;
      out.push_back(c);
    }
    // The closing quote follows directly, so trailing backslashes are doubled to keep it from
    // being escaped.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
  }
  return out;
}

bool CefCommandLine::HasSwitch(const CefString& name) const { return switches_.count(name.ToString()) != 0; }

// A missing switch and one without a value both give an empty string; HasSwitch tells them apart.
CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  auto it = switches_.find(name.ToString());
  return it == switches_.end() ? CefString() : CefString(it->second.second);
}

void CefCommandLine::GetSwitches(SwitchMap& switches) const {
  switches.clear();
  for (const auto& [name, v] : switches_) switches[CefString(name)] = CefString(v.second);
}

void CefCommandLine::AppendSwitch(const CefString& name) { SetSwitch(name.ToString(), "", false); }

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  SetSwitch(name.ToString(), value.ToString(), true);
}

void CefCommandLine::PrependWrapper(const CefString& wrapper) {
  std::vector<std::string> parts = SplitCommandLine(wrapper.ToString());
  std::vector<CefString> w;
  for (auto& p : parts) w.push_back(p);
  // The latest wrapper goes outermost, with its own words in order: prepending "a x" and then "b"
  // gives b a x.
  wrapper_.insert(wrapper_.begin(), w.begin(), w.end());
}
