// The staged program as a user runs it: its page, its window, its exit codes, its schemes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros clash with the test framework's names.
#undef None
#undef Bool
#undef Status

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "staged_program.h"

namespace {

using cv_testing::StagedProgram;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Program, StartsWithOurPageClosesOnSigtermAndASecondStartEndsInItsWindow) {
  StagedProgram program(CV_STAGE_DIR);
  program.Start({});
  ASSERT_TRUE(program.WaitForPage("cv-route #/loading")) << program.Output();
  ASSERT_TRUE(program.WaitForPage("cv-route #/main")) << program.Output();
  EXPECT_LT(program.Output().find("cv-route #/loading"), program.Output().find("cv-route #/main"));
  ASSERT_TRUE(program.WaitForLog("main window: 1024x768 at (128, 128), frameless, minimum 372x400"))
      << program.LogText();

  // The second start finds this one, which brings its window to the front.
  EXPECT_EQ(program.RunSecondInstance(), 0);
  EXPECT_TRUE(program.WaitForLog("a second start asked for the main window")) << program.LogText();

  EXPECT_EQ(program.Terminate(), 0) << program.Output();
  const std::string placement = read_file(program.data_folder() + "/placement.json");
  EXPECT_NE(placement.find(R"({"cv_main_window":{"maximized_position":{"x":-1,"y":-1},)"
                           R"("minimized_position":{"x":-1,"y":-1},"normal_bounds":{"height":768,"width":1024,)"
                           R"("x":128,"y":128},"show_state":1}})"),
            std::string::npos)
      << placement;
  EXPECT_NE(program.LogText().find("stop signal: closing the windows"), std::string::npos);
}

// The top-left corners of the program's windows on the screen of `display`, as the X server has
// them: the mapped windows of the program's class among the root's children or, under a window
// manager, among the children of its frames; sorted.
std::vector<std::pair<int, int>> program_windows(const std::string& display, const std::string& authority) {
  std::vector<std::pair<int, int>> corners;
  ::setenv("XAUTHORITY", authority.c_str(), 1);
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return corners;
  // A window that goes away meanwhile (a program's start or end) makes its requests fail: left
  // out, not the end of this process (the default handler exits).
  const auto before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const ::Window root = DefaultRootWindow(x);
  const auto children_of = [x](::Window parent) {
    std::vector<::Window> found;
    ::Window root_return = 0, parent_return = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, parent, &root_return, &parent_return, &children, &count) && children)
      found.assign(children, children + count);
    if (children) XFree(children);
    return found;
  };
  const auto look_at = [&](::Window w, int depth, const auto& self) -> void {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, w, &attributes) || attributes.map_state != IsViewable) return;
    XClassHint hint{};
    if (XGetClassHint(x, w, &hint)) {
      if (hint.res_class && std::string(hint.res_class) == "Cvclient") {
        int at_x = 0, at_y = 0;
        ::Window child = 0;
        if (XTranslateCoordinates(x, w, root, 0, 0, &at_x, &at_y, &child)) corners.emplace_back(at_x, at_y);
      }
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return;
    }
    if (depth > 0)
      for (::Window child : children_of(w)) self(child, depth - 1, self);
  };
  for (::Window w : children_of(root)) look_at(w, 2, look_at);
  XSync(x, False);
  XSetErrorHandler(before);
  XCloseDisplay(x);
  std::sort(corners.begin(), corners.end());
  return corners;
}

// Two users' programs on one screen (the second started with its own data folder while the first
// runs, as run-client.sh --cpa=second does), with and without a window manager: the second window,
// which has no place of its own yet, opens a cascade step off the first, not exactly over it. A
// second start of the first user's program brings that one's window to the front and says so on
// its terminal.
TEST(Program, ASecondUsersWindowOpensOffTheFirstsAndASecondStartSaysItRaisedTheWindow) {
  for (const bool window_manager : {false, true}) {
    SCOPED_TRACE(window_manager ? "with a window manager" : "without a window manager");
    StagedProgram first(CV_STAGE_DIR);
    first.Start({.window_manager = window_manager});
    // Where a window is, is read from the X server: under a window manager the program's own
    // reading right after the map may come before the manager has placed it.
    ASSERT_TRUE(first.WaitForLog("main window: 1024x768 at (")) << first.LogText();
    EXPECT_NE(first.LogText().find("frameless, minimum 372x400, default placement, shown"), std::string::npos)
        << first.LogText();
    const std::string display = first.ProgramEnvironment("DISPLAY");
    const std::string authority = first.ProgramEnvironment("XAUTHORITY");
    ASSERT_FALSE(display.empty());
    // Deadlines only bound a hang.
    const auto shows = [&](const std::vector<std::pair<int, int>>& expected) {
      std::vector<std::pair<int, int>> shown;
      for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           (shown = program_windows(display, authority)) != expected && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return shown;
    };
    const std::vector<std::pair<int, int>> one = {{128, 128}};
    ASSERT_EQ(shows(one), one);

    StagedProgram second(CV_STAGE_DIR);
    second.Start({.x_display = display, .x_authority = authority});
    ASSERT_TRUE(second.WaitForLog("main window: 1024x768 at (")) << second.LogText() << second.Output();
    EXPECT_NE(second.LogText().find("default placement, cascaded off another window of the program"),
              std::string::npos)
        << second.LogText();
    const std::vector<std::pair<int, int>> both = {{128, 128}, {160, 160}};
    EXPECT_EQ(shows(both), both);

    std::string said;
    EXPECT_EQ(first.RunSecondInstance(60, &said), 0);
    EXPECT_NE(said.find("cvclient: the program is running already: its window was brought to the front"),
              std::string::npos)
        << said;
    EXPECT_TRUE(first.WaitForLog("a second start asked for the main window")) << first.LogText();

    EXPECT_EQ(second.Terminate(), 0) << second.Output();
    EXPECT_EQ(first.Terminate(), 0) << first.Output();
  }
}

// The process's exit status keeps the low 8 bits of 57005 (0xDEAD): 173.
TEST(Program, WithoutADisplayEndsWith57005) {
  StagedProgram program(CV_STAGE_DIR);
  program.Start({.args = {}, .display = false});
  EXPECT_EQ(program.WaitForExit(), 57005 & 0xFF) << program.Output();
  EXPECT_NE(program.LogText().find("no display"), std::string::npos);
}

TEST(Program, GarbagePlacementOpensTheDefaultWindow) {
  StagedProgram program(CV_STAGE_DIR);
  std::filesystem::create_directories(program.data_folder());
  std::ofstream(program.data_folder() + "/placement.json")
      << R"({"cv_main_window":{"normal_bounds":{"x":99999999,"y":-5e9,"width":1e12,"height":3},"show_state":3}})";
  program.Start({});
  ASSERT_TRUE(program.WaitForLog("main window: 1024x768 at (128, 128)")) << program.LogText();
  EXPECT_EQ(program.Terminate(), 0) << program.Output();
}

TEST(Program, PageSchemeServesItsFolderAndNothingOutsideAndThePageClosesTheWindow) {
  StagedProgram program(CV_STAGE_DIR);
  program.AddFile("secret.txt", "outside the page folder");
  program.AddFile("html/secret.txt", "outside the page folder");
  program.AddFile("html/client_ui/fetch_test.html", R"(<!DOCTYPE html><title>fetch test</title><script>
    function probe(name, url) {
      return fetch(url).then(function (r) { return r.text().then(function (t) {
        console.log('cv-fetch ' + name + ' ' + r.status + ' ' + (t.indexOf('<title>Corvelant</title>') >= 0 ? 'page' : t));
      }); }, function () { console.log('cv-fetch ' + name + ' failed'); });
    }
    probe('index', 'cvui://default//index.html')
      .then(function () { return probe('up', 'cvui://default/..%2fsecret.txt'); })
      .then(function () { return probe('up2', 'cvui://default/%2e%2e/%2e%2e/secret.txt'); })
      .then(function () { return probe('missing', 'cvui://default/missing.txt'); })
      .then(function () { console.log('cv-fetch done'); window.close(); });
  </script>)");
  program.Start({.args = {"--initial-url-override=cvui://default/fetch_test.html"}});
  ASSERT_TRUE(program.WaitForPage("cv-fetch done")) << program.Output();
  const std::string output = program.Output();
  EXPECT_NE(output.find("cv-fetch index 200 page"), std::string::npos) << output;
  EXPECT_NE(output.find("cv-fetch up failed"), std::string::npos) << output;
  EXPECT_NE(output.find("cv-fetch up2 failed"), std::string::npos) << output;
  EXPECT_NE(output.find("cv-fetch missing failed"), std::string::npos) << output;
  EXPECT_EQ(output.find("outside the page folder"), std::string::npos) << output;
  // The page's own window.close() ends the program in order, as its close button does.
  EXPECT_EQ(program.WaitForExit(), 0) << output;
  EXPECT_TRUE(std::filesystem::exists(program.data_folder() + "/placement.json"));
  EXPECT_EQ(program.LogText().find("stop signal"), std::string::npos);
}

TEST(Program, AJsonBlobAndTheLogLevelSurviveARestart) {
  StagedProgram program(CV_STAGE_DIR);
  program.AddFile("html/client_ui/set_test.html", R"(<!DOCTYPE html><title>set</title>
    <script src="cvclient.js"></script><script>
    CVClient.saveJsonBlob('layout', '{"width":3}');
    CVClient.setLogLevel(1);
    // Calls run in order: this answer comes after both were stored.
    CVClient.getLogLevel().then(function () { console.log('cv-set done'); window.close(); });
  </script>)");
  program.AddFile("html/client_ui/get_test.html", R"(<!DOCTYPE html><title>get</title>
    <script src="cvclient.js"></script><script>
    Promise.all([CVClient.getJsonBlob('layout'), CVClient.getLogLevel()]).then(function (r) {
      console.log('cv-got ' + r[0][1] + ' level ' + r[1]);
      window.close();
    });
  </script>)");
  program.Start({.args = {"--initial-url-override=cvui://default/set_test.html"}});
  ASSERT_TRUE(program.WaitForPage("cv-set done")) << program.Output();
  ASSERT_EQ(program.WaitForExit(), 0) << program.Output();
  program.Start({.args = {"--initial-url-override=cvui://default/get_test.html"}});
  ASSERT_TRUE(program.WaitForPage("cv-got")) << program.Output();
  EXPECT_NE(program.Output().find("cv-got {\"width\":3} level 1"), std::string::npos) << program.Output();
  EXPECT_EQ(program.WaitForExit(), 0);
}

TEST(Program, UnderAWindowManagerThePageMaximisesAndMinimisesTheWindow) {
  StagedProgram program(CV_STAGE_DIR);
  program.AddFile("html/client_ui/window_test.html", R"(<!DOCTYPE html><title>window test</title><script>
    var maximised = false;
    console.log('cv-window os ' + window.os);
    window.addEventListener('resize', function () {
      if (!maximised && window.outerWidth >= screen.availWidth - 2 && window.outerHeight >= screen.availHeight - 40) {
        maximised = true;
        console.log('cv-window maximised');
        window.minimize();
      }
    });
    // The window manager may start after the page: ask again until it has carried it out.
    setInterval(function () { if (!maximised) window.maximize(); }, 700);
  </script>)");
  program.Start({.args = {"--initial-url-override=cvui://default/window_test.html"}, .window_manager = true});
  ASSERT_TRUE(program.WaitForPage("cv-window os linux")) << program.Output();
  ASSERT_TRUE(program.WaitForLog("main window state: maximised")) << program.LogText() << program.Output();
  ASSERT_TRUE(program.WaitForLog("main window state: minimised")) << program.LogText() << program.Output();
  EXPECT_EQ(program.Terminate(), 0) << program.Output();
}

// The window is never lost to the minimised state: a start whose stored placement is minimised
// opens on screen, a second start brings a minimised window back in front (and ends with 0), and
// what is stored for the next start is never the minimised state.
TEST(Program, NoStartComesUpMinimisedAndASecondStartBringsBackAMinimisedWindow) {
  StagedProgram program(CV_STAGE_DIR);
  std::filesystem::create_directories(program.data_folder());
  std::ofstream(program.data_folder() + "/placement.json")
      << R"({"cv_main_window":{"normal_bounds":{"x":128,"y":128,"width":1024,"height":768},"show_state":2}})";
  // The page minimises its window while "minimise.txt" is there and "stop.txt" is not (asking
  // again, as the window manager may start after the page).
  program.AddFile("html/client_ui/minimise_test.html", R"(<!DOCTYPE html><title>minimise test</title><script>
    function exists(name) {
      return fetch('cvui://default/' + name).then(function (r) { return r.ok; }, function () { return false; });
    }
    var stopped = false;
    console.log('cv-ready');
    setInterval(function () {
      if (stopped) return;
      Promise.all([exists('minimise.txt'), exists('stop.txt')]).then(function (r) {
        if (r[1]) { stopped = true; console.log('cv-stopped'); } else if (r[0]) window.minimize();
      });
    }, 300);
  </script>)");
  program.Start({.args = {"--initial-url-override=cvui://default/minimise_test.html"}, .window_manager = true});
  const std::string state = "main window state: ";
  ASSERT_TRUE(program.WaitForLog("saved placement, shown ")) << program.LogText() << program.Output();
  EXPECT_TRUE(program.WaitForLog("saved placement, shown normal", 0)) << program.LogText();
  ASSERT_TRUE(program.WaitForPage("cv-ready")) << program.Output();
  EXPECT_FALSE(program.WaitForLog(state + "minimised", 0)) << program.LogText();

  program.AddFile("html/client_ui/minimise.txt", "now");
  ASSERT_TRUE(program.WaitForLog(state + "minimised")) << program.LogText() << program.Output();
  program.AddFile("html/client_ui/stop.txt", "now");
  ASSERT_TRUE(program.WaitForPage("cv-stopped")) << program.Output();
  EXPECT_EQ(program.RunSecondInstance(), 0);
  // Back on screen: a state after the minimised one (a log line is written whole).
  bool back = false;
  for (int tries = 0; tries < 600 && !back; ++tries) {
    const std::string text = program.LogText();
    back = text.find(state + "normal", text.find(state + "minimised")) != std::string::npos;
    if (!back) ::usleep(100 * 1000);
  }
  EXPECT_TRUE(back) << program.LogText();
  EXPECT_EQ(program.Terminate(), 0) << program.Output();
  const std::string placement = read_file(program.data_folder() + "/placement.json");
  EXPECT_NE(placement.find(R"("show_state":1)"), std::string::npos) << placement;
}

// The start-up's update check in the program, before any display is needed: a lock held by a
// running patcher ends the start with 0; a stale lock or a staged patch that is not a file is
// cleared away and the start goes on (here to the missing display).
TEST(Program, OnlyALivingPatchersLockEndsTheStart) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    bool living_lock, stale_lock, folder_as_patch;
    int exit_code;
    const char* says;
  } cases[] = {
      {"a living patcher's lock", true, false, false, 0, ".lock is present"},
      {"a stale lock", false, true, false, 57005 & 0xFF, "removed the stale update lock"},
      {"a folder as the staged patch", false, false, true, 57005 & 0xFF, "next.patch.rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StagedProgram program(CV_STAGE_DIR);
    fs::create_directories(program.data_folder());
    // A running program named "patcher" stands for the patcher applying an update.
    fs::copy_file("/bin/sleep", program.root() + "/patcher");
    std::string file = program.root() + "/patcher", name = "patcher", seconds = "120";
    char* argv[] = {name.data(), seconds.data(), nullptr};
    pid_t patcher = 0;
    ASSERT_EQ(::posix_spawn(&patcher, file.c_str(), nullptr, nullptr, argv, nullptr), 0);
    const std::string lock = program.program_folder() + "/.lock";
    if (c.living_lock) program.AddFile(".lock", std::to_string(patcher) + "\n");
    if (c.stale_lock) program.AddFile(".lock", "not a process id\n");
    if (c.folder_as_patch) fs::create_directories(program.data_folder() + "/next.patch");

    program.Start({.args = {}, .display = false});
    EXPECT_EQ(program.WaitForExit(), c.exit_code) << program.Output();
    // Said on standard output, or in the application log, which is open before the check runs.
    EXPECT_NE((program.Output() + program.LogText()).find(c.says), std::string::npos)
        << program.Output() << program.LogText();
    EXPECT_EQ(fs::exists(lock), c.living_lock);
    EXPECT_FALSE(fs::exists(program.data_folder() + "/next.patch"));
    ::kill(patcher, SIGKILL);
    ::waitpid(patcher, nullptr, 0);
  }
}

}  // namespace

namespace {

// cv-voice-peer as a user starts it for the program's data folder: it stores its root key there
// and serves on a loopback port, until SIGTERM.
class VoicePeerProcess {
 public:
  explicit VoicePeerProcess(const std::string& data_folder) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = CV_VOICE_PEER;
    std::string flag = "--data-folder";
    std::string folder = data_folder;
    char* argv[] = {program.data(), flag.data(), folder.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    reader_ = fdopen(out[0], "r");
  }
  ~VoicePeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (reader_) fclose(reader_);
  }
  // The port it prints, or 0 when it ended first (the read blocks only until it prints or ends).
  int port() {
    char line[256];
    while (reader_ && fgets(line, sizeof line, reader_)) {
      unsigned value = 0;
      if (std::sscanf(line, "port %u", &value) == 1) return static_cast<int>(value);
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  FILE* reader_ = nullptr;
};

TEST(Program, ConnectsToTheVoicePeerWhoseKeyItStored) {
  StagedProgram program(CV_STAGE_DIR);
  std::filesystem::create_directories(program.data_folder());
  VoicePeerProcess peer(program.data_folder());
  const int port = peer.port();
  ASSERT_GT(port, 0);
  program.AddFile("html/client_ui/connect_test.html", R"(<!DOCTYPE html><title>connect test</title>
<script src="cvclient.js"></script><script>
CVClient.on('channelsEvent', function (e) {
  console.log('cv-channels ' + e.channel_infos.root_channels.length);
});
CVClient.connect('127.0.0.1', {port: )" + std::to_string(port) + R"(, nickname: 'Staged'}).then(function (id) {
  console.log('cv-connected ' + id);
}, function (e) { console.log('cv-connect-failed ' + e.code); });
</script>)");
  program.Start({.args = {"--initial-url-override=cvui://default/connect_test.html"}});
  ASSERT_TRUE(program.WaitForPage("cv-connected 1")) << program.Output();
  EXPECT_NE(program.Output().find("cv-channels "), std::string::npos);
  EXPECT_EQ(program.Output().find("cv-connect-failed"), std::string::npos);
  EXPECT_EQ(program.Terminate(), 0) << program.Output();
}

// A volume set for a client is remembered under its unique identifier, and what was remembered is
// there again after a restart (read back before the second start connects anywhere).
TEST(Program, ARememberedClientVolumeSurvivesARestart) {
  StagedProgram program(CV_STAGE_DIR);
  std::filesystem::create_directories(program.data_folder());
  VoicePeerProcess peer(program.data_folder());
  const int port = peer.port();
  ASSERT_GT(port, 0);
  program.AddFile("html/client_ui/volume_test.html", R"(<!DOCTYPE html><title>volume test</title>
<script src="cvclient.js"></script><script>
var own = null;
CVClient.on('connectStatusChangeEvent', function (e) {
  if (e.info && e.info.own_client_id !== undefined) own = e.info.own_client_id;
});
function setVolume() {
  CVClient.connect('127.0.0.1', {port: )" + std::to_string(port) + R"(, nickname: 'Staged'}).then(function (id) {
    CVClient.setClientVolumeModifier(id, own, 7.5, true);
    CVClient.getClientVolumeModifier(id, own).then(function (s) { console.log('cv-set ' + s[0] + ' ' + s[1]); });
  }, function (e) { console.log('cv-connect-failed ' + e.code); });
}
CVClient.getJsonBlob('client_volume_modifiers').then(function (b) {
  if (b[1]) console.log('cv-remembered ' + b[1]); else setVolume();
}, setVolume);
</script>)");
  const StagedProgram::Options options{.args = {"--initial-url-override=cvui://default/volume_test.html"}};
  program.Start(options);
  ASSERT_TRUE(program.WaitForPage("cv-set 0 7.5")) << program.Output();
  EXPECT_EQ(program.Terminate(), 0) << program.Output();
  program.Start(options);
  ASSERT_TRUE(program.WaitForPage("cv-remembered")) << program.Output();
  const std::string output = program.Output();
  const std::size_t at = output.find("cv-remembered ");
  const std::string remembered = output.substr(at, output.find('\n', at) - at);
  // One client, under a non-empty identifier, with the volume set before the restart.
  EXPECT_NE(remembered.find("cv-remembered {\""), std::string::npos) << remembered;
  EXPECT_EQ(remembered.find("{\"\":"), std::string::npos) << remembered;
  EXPECT_NE(remembered.find("\":{\"volume\":7.5}}"), std::string::npos) << remembered;
  EXPECT_EQ(program.Terminate(), 0) << program.Output();
}

// The text after `marker` on the first output line holding it ("" when there is none).
std::string after_marker(const std::string& output, const std::string& marker) {
  const std::size_t at = output.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t from = at + marker.size();
  return output.substr(from, output.find('\n', from) - from);
}

// Our page with a step script of the test, deferred: it runs after the page's own modules.
std::string page_with_steps(const StagedProgram& program, const std::string& steps_file) {
  std::string page = read_file(program.page_folder() + "/index.html");
  const std::size_t end = page.rfind("</body>");
  if (end == std::string::npos) return "";
  return page.insert(end, "<script defer src=\"" + steps_file + "\"></script>\n");
}

// What the steps share: waiting on the page's document, connecting through the connect form
// (with the identity chosen in it, if any), and asking the peer who we are: a private message
// to the own client comes back from the peer with the nickname and unique identifier it took
// from the connection's handshake.
const char kStepHelpers[] = R"(
function when(test, then) { (function poll() { if (test()) then(); else setTimeout(poll, 50); })(); }
function byId(id) { return document.getElementById(id); }
function connectThroughTheForm(port, identity, then) {
  var own = null, handler = null;
  CVClient.on('connectStatusChangeEvent', function (e) {
    if (e.info && e.info.own_client_id !== undefined) own = e.info.own_client_id;
    if (e.new_status === 4 && handler === null) {
      handler = e.sc_handler_id;
      CVClient.on('textMessageEvent', function (m) {
        if (m.target_mode === 1 && m.invoker && String(m.message).indexOf('who am I') >= 0) then(m.invoker);
      });
      CVClient.requestSendPrivateTextMsg(handler, 'who am I', own, false).then(function (r) {
        if (r[0] !== 0) console.log('cv-message-refused ' + r[0]);
      }, function (error) { console.log('cv-message-refused ' + error.message); });
    }
  });
  // The window's connect dialog, once the window has started and listed the identities.
  when(function () { return document.title.indexOf('#/main') >= 0; }, function () {
    CVConnectDialog.open({});
    when(function () { return !identity || Array.prototype.some.call(byId('connect-identity').options,
                                                                      function (o) { return o.value === identity; }); },
         function () {
      if (identity) byId('connect-identity').value = identity;
      byId('connect-address').value = '127.0.0.1';
      byId('connect-port').value = String(port);
      byId('connect-button').click();
    });
  });
}
// The toolbar's Disconnect, then the window closes once the status bar says so.
function disconnectAndClose() {
  byId('toolbar-disconnect').click();
  when(function () { return byId('status-text').textContent.indexOf('Disconnected') === 0; }, function () {
    window.close();
  });
}
)";

// An identity added from our page is kept in the item store: after a restart the identities
// view lists it, and the connect form's connection with it chosen shows the peer its nickname and
// its unique identifier, not the default identity's.
TEST(Program, AnIdentityAddedFromThePageSurvivesARestartAndConnectsChosenInTheForm) {
  StagedProgram program(CV_STAGE_DIR);
  std::filesystem::create_directories(program.data_folder());
  VoicePeerProcess peer(program.data_folder());
  const int port = peer.port();
  ASSERT_GT(port, 0);
  const std::string helpers = std::string(kStepHelpers) + "var PORT = " + std::to_string(port) + ";\n";
  // First start: a connection with the default identity (the client makes it), then a new
  // identity through an item batch, a whole object placed after the last identity listed.
  program.AddFile("html/client_ui/identity_add_steps.js", helpers + R"(
connectThroughTheForm(PORT, '', function (peerSaw) {
  console.log('cv-first-peer-saw ' + peerSaw.nickname + ' ' + peerSaw.uid);
  CVClient.getIdentities().then(function (reply) {
    var list = reply[1] || [];
    CVClient.applySyncableItemActions([{ action: 1, object_type: 1, object: {
      name: 'Work', nickname: 'Worker', phonetic_nickname: '', is_default: false, parent_id: '',
      sort_order: list.length ? list[list.length - 1].uuid : '' } }]).then(function (r) {
      console.log('cv-added ' + r[0]);
      // Where a person looks for it: Settings, Identities.
      byId('toolbar-settings').click();
      document.querySelector('[data-section=settings-identities]').click();
      when(function () { return Array.prototype.some.call(byId('identity-list').rows, function (row) {
                           return row.cells[0].textContent === 'Work' && row.cells[1].textContent === 'Worker'; }); },
           function () {
        console.log('cv-first-listed ' + byId('identity-list').children.length);
        disconnectAndClose();
      });
    });
  });
});
)");
  // Second start: the identities view and the connect form's choice list it; connect with it.
  program.AddFile("html/client_ui/identity_connect_steps.js", helpers + R"(
function workOption() {
  var options = byId('connect-identity').options;
  for (var n = 0; n < options.length; ++n) if (options[n].textContent === 'Work') return options[n].value;
  return '';
}
when(function () { return workOption() !== ''; }, function () {
  byId('toolbar-settings').click();
  document.querySelector('[data-section=settings-identities]').click();
  when(function () { return byId('identity-list').rows.length >= 2; }, function () {
  console.log('cv-second-listed ' + byId('identity-list').children.length + ' ' + byId('identity-list').textContent);
  CVUI.closeDialog('settings-dialog');
  CVClient.getIdentities().then(function (reply) {
    (reply[1] || []).forEach(function (i) {
      console.log('cv-identity ' + i.name + ' ' + i.is_default + ' ' + i.unique_id);
    });
    connectThroughTheForm(PORT, workOption(), function (peerSaw) {
      console.log('cv-second-peer-saw ' + peerSaw.nickname + ' ' + peerSaw.uid);
      disconnectAndClose();
    });
  });
  });
});
)");
  program.AddFile("html/client_ui/identity_add.html", page_with_steps(program, "identity_add_steps.js"));
  program.AddFile("html/client_ui/identity_connect.html", page_with_steps(program, "identity_connect_steps.js"));

  program.Start({.args = {"--initial-url-override=cvui://default/identity_add.html"}});
  // Deadlines only bound a hang: each start connects, and the machine may be busy.
  ASSERT_TRUE(program.WaitForPage("cv-first-listed 2", 180)) << program.Output();
  ASSERT_EQ(program.WaitForExit(120), 0) << program.Output();
  std::string output = program.Output();
  EXPECT_NE(output.find("cv-added 0"), std::string::npos) << output;
  const std::string first = after_marker(output, "CONSOLE LOG cv-first-peer-saw ");
  const std::string default_uid = first.substr(first.find(' ') + 1);
  ASSERT_FALSE(default_uid.empty()) << output;

  program.Start({.args = {"--initial-url-override=cvui://default/identity_connect.html"}});
  ASSERT_TRUE(program.WaitForPage("cv-second-peer-saw", 180)) << program.Output();
  EXPECT_EQ(program.WaitForExit(120), 0) << program.Output();
  output = program.Output();
  EXPECT_NE(output.find("cv-second-listed 2 "), std::string::npos) << output;
  // Both identities were read back from the item store, the default one unchanged.
  EXPECT_EQ(after_marker(output, "CONSOLE LOG cv-identity Default "), "true " + default_uid) << output;
  const std::string work = after_marker(output, "CONSOLE LOG cv-identity Work ");
  ASSERT_EQ(work.rfind("false ", 0), 0u) << output;
  const std::string work_uid = work.substr(6);
  EXPECT_FALSE(work_uid.empty());
  EXPECT_NE(work_uid, default_uid);
  // The peer saw the chosen identity: its nickname (the form gave none) and its unique identifier.
  EXPECT_EQ(after_marker(output, "CONSOLE LOG cv-second-peer-saw "), "Worker " + work_uid) << output;
}

TEST(Program, AReloadedPageGetsTheStatusReplayModesAndDeviceLists) {
  StagedProgram program(CV_STAGE_DIR);
  std::filesystem::create_directories(program.data_folder());
  VoicePeerProcess peer(program.data_folder());
  const int port = peer.port();
  ASSERT_GT(port, 0);
  program.AddFile("html/client_ui/reload_test.html", R"(<!DOCTYPE html><title>reload test</title>
<script src="cvclient.js"></script><script>
if (location.hash !== '#reloaded') {
  CVClient.connect('127.0.0.1', {port: )" + std::to_string(port) + R"(, nickname: 'Staged'}).then(function () {
    console.log('cv-first-load-connected');
    location.hash = '#reloaded';
    location.reload();
  }, function (e) { console.log('cv-connect-failed ' + e.code); });
} else {
  CVClient.on('connectStatusChangeEvent', function (e) { console.log('cv-replay-status ' + e.new_status); });
  CVClient.on('audioDeviceModesEvent', function (d) { console.log('cv-modes ' + d.length); });
  CVClient.on('soundDeviceListChangedEvent', function (mode, type) { console.log('cv-devices ' + type + ' ' + mode); });
  CVClient.hotReload().then(function (r) { console.log('cv-hot-reload ' + r[0]); });
}
</script>)");
  program.Start({.args = {"--initial-url-override=cvui://default/reload_test.html"}});
  ASSERT_TRUE(program.WaitForPage("cv-hot-reload 0")) << program.Output();
  const std::string output = program.Output();
  std::size_t at = output.find("cv-modes 2");
  EXPECT_NE(at, std::string::npos) << output;
  for (const char* status : {"cv-replay-status 1", "cv-replay-status 2", "cv-replay-status 3", "cv-replay-status 4"}) {
    const std::size_t next = output.find(status, at == std::string::npos ? 0 : at);
    EXPECT_NE(next, std::string::npos) << status << "\n" << output;
    at = next;
  }
  EXPECT_NE(output.find("cv-devices 0 "), std::string::npos) << output;
  EXPECT_NE(output.find("cv-devices 1 "), std::string::npos) << output;
  EXPECT_EQ(program.Terminate(), 0) << program.Output();
}

}  // namespace

TEST(Program, TheTrayShowsItsMuteEntriesAndDefaultIcon) {
  StagedProgram program(CV_STAGE_DIR);
  program.SeedSetting("General", "log_level", "1");  // the tray's changes are logged at debug level
  program.Start({});
  ASSERT_TRUE(program.WaitForLog("Tray: entry 40002 \"Mute output\" added")) << program.LogText();
  ASSERT_TRUE(program.WaitForLog("Tray: entry 40006 \"Unmute input\" added")) << program.LogText();
  EXPECT_EQ(program.Terminate(), 0) << program.Output();
  EXPECT_EQ(program.LogText().find("Tray: entry 40002 enabled"), std::string::npos);  // nothing connected
  for (const char* icon : {"tray_not_connected", "client_normal", "client_talking", "output_muted", "input_muted",
                           "output_muted_hardware", "input_muted_hardware"})
    EXPECT_TRUE(std::filesystem::is_regular_file(program.page_folder() + "/images/icons/" + icon + ".png")) << icon;
}
