// Two people on one machine, as they meet the account and messenger half of the program: the
// staged program twice (two data folders, as `--cpa=second` gives) against the local services as
// scripts/run-client.sh starts them, each page driven where a person clicks and types. A signs up
// on device 1 and signs in on device 2; a bookmark A adds on device 1 appears on device 2 by the
// push; B signs up on device 2; A adds B by user name and B accepts; they write both ways, A sends
// a file that B's link serves as it was, and the receipts show. Then everything stops and starts
// again: both sign in, the contact and the chat are there, and what A wrote while B's program was
// closed reaches B once. Each page reports what its view shows on its console; the test moves it
// on with command files in its page folder. Waits bound only a hang.
//
// The faults it catches: a view with no way to add a contact; sync state shared between accounts
// or a change that waits for a poll; a first messenger sign-in that never gets its account; state
// the services lose at a restart; a message held for a closed program that never arrives, or
// arrives twice.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/http_peers.h"
#include "staged_program.h"
#include "tempdir/temp_dir.h"
#include "messenger_program_support.h"
#include "x_file_dialog.h"
// Xlib's macros clash with the test framework's names.
#undef None
#undef Bool
#undef Status

namespace {

namespace fs = std::filesystem;
using cv_testing::StagedProgram;

using namespace messenger_program;
const char kPassword[] = "a long password of theirs";

// The script beside our page: it runs the commands the test writes ("cmd_<n>.json", in order)
// where a person clicks and types, and logs each change of what the views show, every line
// starting with "cv-two ".
const char kDriver[] = R"JS((function () {
  'use strict';
  function log(text) { console.log('cv-two ' + text); }
  function byId(id) { return document.getElementById(id); }
  function type(id, text) {
    var field = byId(id);
    field.focus();
    field.value = text;
    field.dispatchEvent(new Event('input', {bubbles: true}));
  }
  function submit(id) {
    var form = byId(id);
    if (form.requestSubmit) form.requestSubmit(); else form.dispatchEvent(new Event('submit', {cancelable: true}));
  }
  function buttonIn(id, label) {
    var found = null;
    document.querySelectorAll('#' + id + ' button').forEach(function (b) {
      if (!found && ((b.getAttribute('aria-label') || '') === label || b.textContent.trim() === label)) found = b;
    });
    return found;
  }
  var run = {
    signup: function (c) {
      byId('toolbar-settings').click();
      if (byId('account-submit').textContent.indexOf('Create') < 0) byId('account-mode').click();
      type('account-email', c.email); type('account-name', c.name); type('account-password', c.password);
      submit('account-form');
    },
    signin: function (c) {
      byId('toolbar-settings').click();
      if (byId('account-submit').textContent.indexOf('Create') >= 0) byId('account-mode').click();
      type('account-email', c.email); type('account-password', c.password);
      submit('account-form');
    },
    signout: function () { byId('toolbar-settings').click(); byId('account-sign-out').click(); },
    bookmarks: function () { byId('toolbar-bookmarks').click(); byId('bookmarks-menu-manage').click(); },
    bookmark: function (c) {
      run.bookmarks();
      byId('bookmark-add').click();
      type('bookmark-name', c.name); type('bookmark-address', c.address);
      submit('bookmark-form');
    },
    messenger: function () { byId('toolbar-messenger').click(); },
    add: function (c) { type('messenger-add-name', c.name); submit('messenger-add-contact'); },
    accept: function (c) {
      var b = buttonIn('messenger-contacts', 'Accept ' + c.name + ' as a contact') || buttonIn('messenger-invites', 'Accept');
      if (b) b.click(); else return 'no accept button';
    },
    join: function () { var b = buttonIn('messenger-invites', 'Accept'); if (b) b.click(); else return 'no chat invitation'; },
    chat: function (c) { var b = buttonIn('messenger-contacts', 'Chat with ' + c.name); if (b) b.click(); else return 'no chat button'; },
    open: function (c) {
      var found = null;
      document.querySelectorAll('#messenger-chats button').forEach(function (b) { if (!found && b.textContent.indexOf(c.title) >= 0) found = b; });
      if (found) found.click(); else return 'no chat ' + c.title;
    },
    send: function (c) { type('messenger-input', c.text); byId('messenger-send').click(); },
    attach: function () { byId('messenger-attach').click(); }
  };
  // A command whose button is not there yet is tried again, as a person waits for it to appear,
  // for at most two minutes (within the test's bound on a hang).
  var next = 1, tries = 0;
  (function poll() {
    // A file read while it is written is read again at the next turn.
    fetch('cmd_' + next + '.json', {cache: 'no-store'}).then(function (r) { return r.ok ? r.json() : null; })
      .then(function (c) { return c; }, function () { return null; })
      .then(function (c) {
        if (c) {
          var failed;
          try { failed = run[c.do](c); } catch (e) { failed = e.message; }
          if (failed && /^no /.test(failed) && ++tries < 1200) return setTimeout(poll, 100);
          log('done ' + next + ' ' + c.do + (failed ? ' failed: ' + failed : ''));
          ++next;
          tries = 0;
        }
        setTimeout(poll, 100);
      });
  })();
  var last = {};
  function report(key, text) {
    if (last[key] === text) return;
    last[key] = text;
    log(key + ' ' + text);
  }
  function texts(selector) {
    var out = [];
    document.querySelectorAll(selector).forEach(function (e) { out.push(e.textContent.replace(/\s+/g, ' ').trim()); });
    return out.join('|');
  }
  (function watch() {
    report('account', byId('account-state').textContent + ' ' + byId('account-error').textContent);
    report('messenger', byId('messenger-state').textContent + ' ' + byId('messenger-domain').textContent);
    report('bookmarks', texts('#bookmark-tree li'));
    report('contacts', texts('#messenger-contacts li'));
    report('chats', texts('#messenger-chats li'));
    report('invites', texts('#messenger-invites li'));
    report('note', byId('messenger-add-status').textContent + ' ' + byId('messenger-error').textContent);
    report('addable', String(!byId('messenger-add-submit').disabled));
    document.querySelectorAll('#messenger-events li').forEach(function (item, index) {
      var line = item.querySelector('.messenger-event__line');
      report('line ' + index, (line ? line.textContent : item.textContent).replace(/\s+/g, ' ').trim());
      var link = item.querySelector('a');
      if (link) report('link ' + index, link.href);
    });
    report('lines', String(document.querySelectorAll('#messenger-events li').length));
    report('chat members', byId('messenger-chat-members').textContent);
    setTimeout(watch, 100);
  })();
})();
)JS";

// One device: a staged program with the driver beside its page.
class Device {
public:
    explicit Device(const std::string& name) : name_(name) {}

    StagedProgram& program() { return program_; }
    std::string data_folder() const { return program_.data_folder(); }

    void prepare() {
        fs::create_directories(program_.data_folder());
        add_page_script(program_, "two_people.js", kDriver);
    }

    void start() {
        // A start runs the commands from the first again: the files of the last run go.
        for (int n = 1; n < next_; ++n) fs::remove(program_.page_folder() + "/cmd_" + std::to_string(n) + ".json");
        next_ = 1;
        output_from_ = program_.Output().size();
        program_.Start({});
        // The window has started (its views listen) before the first command.
        ASSERT_TRUE(eventually([&] {
            return program_.Output().find("CONSOLE LOG cv-route #/main", output_from_) != std::string::npos;
        })) << name_ << "\n" << program_.Output();
    }

    // Runs one command and waits until the page says it ran it.
    void run(const nlohmann::json& command) {
        const int n = next_++;
        program_.AddFile("html/client_ui/cmd_" + std::to_string(n) + ".json", command.dump());
        const std::string done = "done " + std::to_string(n) + " " + command.at("do").get<std::string>();
        ASSERT_TRUE(shows(done)) << name_ << "\n" << program_.Output();
        EXPECT_EQ(last("done " + std::to_string(n) + " "), command.at("do").get<std::string>()) << name_;
    }

    // Whether the page's console said `line` (a prefix of one of its lines) during this start.
    bool shows(const std::string& line) {
        return eventually([&] { return said(line); });
    }
    bool said(const std::string& line) const {
        const std::string output = program_.Output();
        return output.find("CONSOLE LOG cv-two " + line, output_from_) != std::string::npos;
    }
    // The last line of this start that begins with `prefix`, without it.
    std::string last(const std::string& prefix) const {
        std::istringstream output(program_.Output().substr(output_from_));
        const std::string mark = "CONSOLE LOG cv-two " + prefix;
        std::string found;
        for (std::string line; std::getline(output, line);) {
            const size_t at = line.find(mark);
            if (at != std::string::npos) found = line.substr(at + mark.size());
        }
        return found;
    }
    // Waits until the last line beginning with `prefix` holds `part`.
    bool shows_in(const std::string& prefix, const std::string& part) {
        return eventually([&] { return last(prefix).find(part) != std::string::npos; });
    }

private:
    std::string name_;
    StagedProgram program_{CV_STAGE_DIR};
    int next_ = 1;
    size_t output_from_ = 0;
};

// The local services as the script starts them, for the data folders given.
class Services {
public:
    explicit Services(std::string state) : state_(std::move(state)) {}
    ~Services() { stop(); }

    std::string start(const std::vector<std::string>& data_folders) {
        int out[2];
        if (pipe(out) != 0) return "no pipe";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            std::vector<std::string> args = {CV_LOCAL_SERVICES, "--state", state_};
            for (const auto& folder : data_folders) {
                args.push_back("--data-folder");
                args.push_back(folder);
            }
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(CV_LOCAL_SERVICES, argv.data());
            _exit(127);
        }
        ::close(out[1]);
        std::string printed;
        char buffer[1024];
        while (printed.find("ready\n") == std::string::npos) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            printed.append(buffer, static_cast<size_t>(n));
        }
        ::close(out[0]);
        return printed.find("ready\n") == std::string::npos ? "the local services did not start: " + printed : "";
    }

    int stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string ca_file() const { return state_ + "/ca.pem"; }

private:
    std::string state_;
    pid_t pid_ = -1;
};

nlohmann::json account(const char* what, const std::string& who) {
    return {{"do", what}, {"email", who + "@example.com"}, {"name", who}, {"password", kPassword}};
}

// A new account made in the account section, then signed in to, as the section asks.
void sign_up(Device& device, const std::string& who) {
    device.run(account("signup", who));
    ASSERT_TRUE(device.shows_in("account ", "The account was made")) << device.program().Output();
    device.run(account("signin", who));
    ASSERT_TRUE(device.shows_in("account ", "Signed in as " + who)) << device.program().Output();
}

TEST(TwoPeople, SignUpSyncAddEachOtherWriteSendAFileAndFindItAllAfterARestart) {
    cvtest::TempDir folder;
    suppress_file_chooser_leaks(folder);
    std::string file(200000, '\0');
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 7919) >> 5);
    const std::string file_path = folder.write("minutes.txt", file);
    Device one("device 1"), two("device 2");
    one.prepare();
    two.prepare();
    if (HasFatalFailure()) return;
    Services services(folder.path() + "/services");
    ASSERT_EQ(services.start({one.data_folder(), two.data_folder()}), "");

    one.start();
    two.start();
    if (HasFatalFailure()) return;
    // A signs up on device 1 and signs in on device 2.
    sign_up(one, "alice");
    if (HasFatalFailure()) return;
    two.run(account("signin", "alice"));
    ASSERT_TRUE(two.shows_in("account ", "Signed in as alice")) << two.program().Output();
    // A bookmark added on device 1 reaches device 2 by the push: no run of device 2's own brings
    // it within the bound (its own runs come minutes apart).
    two.run({{"do", "bookmarks"}});
    one.run({{"do", "bookmark"}, {"name", "Team server"}, {"address", "voice.example.org"}});
    const auto added = std::chrono::steady_clock::now();
    ASSERT_TRUE(two.shows_in("bookmarks ", "Team server")) << one.program().Output() << two.program().Output() << two.program().LogText();
    EXPECT_LT(std::chrono::steady_clock::now() - added, std::chrono::seconds(30));

    // B signs up on device 2; both open the messenger, whose accounts are made at the first
    // sign-in.
    two.run({{"do", "signout"}});
    ASSERT_TRUE(two.shows_in("account ", "Not signed in")) << two.program().Output();
    sign_up(two, "bob");
    if (HasFatalFailure()) return;
    // B's bookmarks are B's own.
    two.run({{"do", "bookmarks"}});
    EXPECT_TRUE(eventually([&] { return two.last("bookmarks ").find("Team server") == std::string::npos; }));
    one.run({{"do", "messenger"}});
    two.run({{"do", "messenger"}});
    ASSERT_TRUE(one.shows_in("messenger ", "Signed in")) << one.program().Output() << one.program().LogText();
    ASSERT_TRUE(two.shows_in("messenger ", "Signed in")) << two.program().Output() << two.program().LogText();

    // A adds B by user name (once the view has its own identity); B accepts.
    ASSERT_TRUE(one.shows_in("addable ", "true")) << one.program().Output();
    one.run({{"do", "add"}, {"name", "bob"}});
    ASSERT_TRUE(two.shows_in("contacts ", "alice")) << one.program().Output() << two.program().Output();
    two.run({{"do", "accept"}, {"name", "alice"}});
    ASSERT_TRUE(eventually([&] {
        const std::string contacts = one.last("contacts ");
        // Neither "invites you" nor "invitation sent".
        return contacts.find("bob") != std::string::npos && contacts.find("invit") == std::string::npos;
    })) << one.program().Output();

    // They write both ways.
    // A starts a chat with B; B is invited to it and takes the invitation (a message is sealed for
    // the chat's members, so A writes once B is one).
    one.run({{"do", "chat"}, {"name", "bob"}});
    ASSERT_TRUE(two.shows_in("invites ", "alice")) << one.program().Output() << two.program().Output();
    two.run({{"do", "join"}});
    ASSERT_TRUE(two.shows_in("chats ", "alice")) << two.program().Output();
    two.run({{"do", "open"}, {"title", "alice"}});
    ASSERT_TRUE(eventually([&] { return one.last("chat members ").find("2 members") != std::string::npos; },
                                     kHangBoundS)) << one.program().Output();
    one.run({{"do", "send"}, {"text", "hello bob"}});
    ASSERT_TRUE(two.shows("line 0 alice: hello bob")) << two.program().Output();
    two.run({{"do", "send"}, {"text", "hi alice"}});
    ASSERT_TRUE(one.shows("line 1 bob: hi alice")) << one.program().Output();
    // A's line shows that B read it.
    EXPECT_TRUE(one.shows_in("line 0 ", "read")) << one.program().Output();

    // A sends a file; B's line links to it, and the link serves it as it was.
    one.run({{"do", "attach"}});
    ASSERT_TRUE(one.program().WaitForLog("file dialog asked for", kHangBoundS)) << one.program().Output();
    const std::string authority = one.program().ProgramEnvironment("XAUTHORITY");
    if (!authority.empty()) setenv("XAUTHORITY", authority.c_str(), 1);
    ASSERT_EQ(x_dialog::type_into_file_dialog(one.program().ProgramEnvironment("DISPLAY"), "Attach a file", file_path,
                                              kHangBoundS), "") << one.program().Output();
    ASSERT_TRUE(two.shows("line 2 alice: minutes.txt")) << two.program().Output();
    ASSERT_TRUE(two.shows("link 2 ")) << two.program().Output();
    std::string fetched;
    EXPECT_EQ(cvtest::http::https_request(two.last("link 2 "), "GET", "", services.ca_file(), &fetched), 200);
    EXPECT_TRUE(fetched == file) << fetched.size();

    // B's program closes; A writes; everything stops.
    ASSERT_EQ(two.program().Terminate(), 0) << two.program().Output();
    one.run({{"do", "send"}, {"text", "written while you were away"}});
    ASSERT_TRUE(one.shows("line 3 alice: written while you were away")) << one.program().Output();
    ASSERT_TRUE(eventually([&] { return one.last("line 3 ").find("unsent") == std::string::npos; }));
    ASSERT_EQ(one.program().Terminate(), 0) << one.program().Output();
    ASSERT_EQ(services.stop(), 0);

    // And starts again: both sign in and find their contact and their chat.
    ASSERT_EQ(services.start({one.data_folder(), two.data_folder()}), "");
    one.start();
    two.start();
    if (HasFatalFailure()) return;
    for (Device* device : {&one, &two}) {
        if (!device->said("account Signed in as")) {
            eventually([&] { return device->said("account ") ; });
        }
    }
    if (one.last("account ").find("Signed in as alice") == std::string::npos) one.run(account("signin", "alice"));
    if (two.last("account ").find("Signed in as bob") == std::string::npos) two.run(account("signin", "bob"));
    ASSERT_TRUE(one.shows_in("account ", "Signed in as alice")) << one.program().Output();
    ASSERT_TRUE(two.shows_in("account ", "Signed in as bob")) << two.program().Output();
    one.run({{"do", "messenger"}});
    two.run({{"do", "messenger"}});
    ASSERT_TRUE(one.shows_in("contacts ", "bob")) << one.program().Output();
    ASSERT_TRUE(two.shows_in("chats ", "alice")) << two.program().Output();
    two.run({{"do", "open"}, {"title", "alice"}});
    ASSERT_TRUE(two.shows("line 0 alice: hello bob")) << two.program().Output();
    ASSERT_TRUE(two.shows("line 3 alice: written while you were away")) << two.program().Output();
    // Once.
    ASSERT_TRUE(two.shows("lines 4")) << two.program().Output();
    EXPECT_EQ(two.last("lines "), "4");
    EXPECT_EQ(one.program().Terminate(), 0);
    EXPECT_EQ(two.program().Terminate(), 0);
}

}  // namespace
