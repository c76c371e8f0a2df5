// The local services as a person's program meets them: accounts made and signed in to over the
// cloud RPC, each account's items its own, the messenger account the connector makes, all of it
// there again after a restart on the same state folder; a state folder that is not ours or does
// not read is moved aside whole with a sentence; the program points data folders at the running
// services, lets a second run join them and never replaces a data folder's own redirect file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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

#include "data_folder.h"
#include "local_services.h"
#include "mycorvelant_common.pb.h"
#include "mycorvelant_messenger_connector_client.pb.h"
#include "mycorvelant_user.pb.h"
#include "settings_db/settings_database.h"
#include "state_folder.h"
#include "synchronization_common.pb.h"
#include "tempdir/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace pb = com::corvelant::mycorvelant::proto;
namespace sync_pb = com::corvelant::mycorvelant::proto::synchronization;
namespace connector = com::corvelant::mycorvelant::proto::messengerconnector;

// A missing file reads as "", so a comparison with expected text fails instead of throwing.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One framed call over plain HTTP to `base` ("http://127.0.0.1:<port>"): the answer's body, ""
// when there was none.
std::string rpc(const std::string& base, const std::string& path, const std::string& method,
                const google::protobuf::Message& request) {
  const int port = std::stoi(base.substr(base.rfind(':') + 1));
  // The frame is one byte with the length of the method's name, the name, then the serialized
  // request: "login" is sent as the byte 5, five letters and the message. The length must fit that
  // single byte.
  const std::string body = std::string(1, static_cast<char>(method.size())) + method + request.SerializeAsString();
  const std::string http = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, http.data(), http.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(http.size())) {
    // Read up to the end of the body its length names (the server may keep the connection).
    char buffer[4096];
    // Unknown until the headers are complete, so the loop keeps reading. With the blank line found
    // at 80 and a length of 20, `wanted` becomes 80 + 4 + 20 = 104; the 16 skipped below are the
    // characters of "Content-Length: ". An answer without that header is read until the server
    // closes the connection.
    size_t wanted = std::string::npos;
    for (ssize_t n; answer.size() < wanted && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<size_t>(n));
      const size_t end = answer.find("\r\n\r\n");
      const size_t length = answer.find("Content-Length: ");
      if (end != std::string::npos && length != std::string::npos && length < end)
        wanted = end + 4 + std::stoul(answer.substr(length + 16));
    }
  }
  ::close(fd);
  // The status line is not looked at; only the body is handed back.
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. A reply
// that does not parse therefore marks the test failed, but the caller still gets the message and
// goes on. An empty body can parse as a message with nothing set, so the tests also check a field
// of the reply.
template <class Reply>
Reply call(const std::string& base, const std::string& path, const std::string& method,
           const google::protobuf::Message& request) {
  Reply reply;
  EXPECT_TRUE(reply.ParseFromString(rpc(base, path, method, request))) << method;
  return reply;
}

// The password is made from the email address, and login builds the same text again; the two must
// change together or no account made here can be signed in to.
bool add_user(const std::string& base, const std::string& email, const std::string& name) {
  pb::user::UserData user;
  user.mutable_login()->set_email(email);
  user.mutable_login()->set_password("hash of " + email);
  user.set_username(name);
  return call<pb::user::ReturnCode>(base, "/user", "addUser", user).success();
}

// Returns the whole reply, so that a test can check the error and the username as well as take the
// session from it.
pb::LoginSession login(const std::string& base, const std::string& email) {
  pb::LoginData data;
  data.set_email(email);
  data.set_password("hash of " + email);
  return call<pb::LoginSession>(base, "/authentication", "login", data);
}

// The bookmark uuids the account of `session` holds on the service.
std::vector<std::string> bookmarks(const std::string& base, const std::string& session) {
  // The request names no item class, and the bookmarks are picked out of whatever classes come
  // back. A refused session shows here only as an empty list, so its status is checked by a
  // separate call in the test.
  sync_pb::Sync_Request_ItemClasses request;
  request.set_session(session);
  const auto reply = call<sync_pb::Sync_Reply_ItemClasses>(base, "/synchronization", "requestServerItems", request);
  std::vector<std::string> out;
  for (const auto& entry : reply.classes())
    if (entry.itemclass() == sync_pb::BOOKMARK)
      for (const auto& detail : entry.detail()) out.push_back(detail.item_uuid());
  return out;
}

// Works in two calls: it first lists the account's items to learn the current global version, then
// sends the new bookmark with that version. The listing is needed because the version is the
// service's to give, and it may have moved since an earlier upload. Returns the status of the
// second call.
int upload_bookmark(const std::string& base, const std::string& session, const std::string& uuid) {
  sync_pb::Sync_Request_ItemClasses first;
  first.set_session(session);
  const auto listed = call<sync_pb::Sync_Reply_ItemClasses>(base, "/synchronization", "requestServerItems", first);
  sync_pb::Sync_Request_ItemClasses request;
  request.set_session(session);
  request.set_globalversion(listed.globalversion());
  auto* entry = request.add_classes();
  entry->set_itemclass(sync_pb::BOOKMARK);
  entry->set_version("v-" + uuid);
  auto* detail = entry->add_detail();
  detail->set_item_uuid(uuid);
  detail->set_item_version("1");
  detail->set_item_blob("sealed " + uuid);
  return call<sync_pb::Sync_Reply_ItemClasses>(base, "/synchronization", "synchronizeItems", request).status();
}

// Returns the bare code, so the test can tell a first creation, a repeated one and an unknown
// session apart.
int create_messenger_account(const std::string& base, const std::string& session) {
  connector::RequestCreateMessengerAccountRequest request;
  request.set_session(session);
  return call<connector::RequestCreateMessengerAccountReply>(base, "/messenger", "requestCreateMessengerAccount", request)
      .return_code();
}

// Two lives of the services on one state folder. The first fills it and ends with the inner scope;
// the second has to find the same root key, accounts, items and messenger account. The root key is
// kept outside the scope for that comparison.
TEST(LocalServices, AccountsTheirOwnItemsAndMessengerAccountsAreThereAfterARestart) {
  cvtest::TempDir root;
  const std::string state = root.path() + "/state";
  std::string error, root_key;
  {
    // The folder is declared before the services, so at the end of the scope the services go first
    // and write their state while the folder is still locked, and only then is the lock released.
    // With the order turned round, the services would be left with a reference to a folder already
    // destroyed.
    auto folder = cv_local::State_Folder::open(state, error);
    ASSERT_TRUE(folder) << error;
    auto services = cv_local::Local_Services::start(*folder, error);
    ASSERT_TRUE(services) << error;
    const std::string base = services->addresses().account;
    root_key = services->addresses().root_key_hex;
    EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
    ASSERT_TRUE(add_user(base, "alice@example.com", "alice"));
    ASSERT_TRUE(add_user(base, "bob@example.com", "bob"));
    EXPECT_FALSE(add_user(base, "alice@example.com", "alice2"));  // the address is taken
    EXPECT_FALSE(add_user(base, "carol@example.com", "alice"));   // and so is the name
    // Later steps need both sessions, each taken from its own login.
    const auto alice = login(base, "alice@example.com"), bob = login(base, "bob@example.com");
    ASSERT_EQ(alice.error(), pb::ERROR_LOGIN_OK);
    // Sessions are not counted: nobody guesses another's.
    EXPECT_GE(alice.session().size(), 32u);
    // Both uploads come before either account is read back, so a store shared between accounts
    // would show up as two bookmarks in one list.
    EXPECT_EQ(upload_bookmark(base, alice.session(), "alice-bookmark"), sync_pb::IN_SYNC);
    EXPECT_EQ(upload_bookmark(base, bob.session(), "bob-bookmark"), sync_pb::IN_SYNC);
    // Each account reads its own items, never the other's.
    EXPECT_EQ(bookmarks(base, alice.session()), std::vector<std::string>{"alice-bookmark"});
    EXPECT_EQ(bookmarks(base, bob.session()), std::vector<std::string>{"bob-bookmark"});
    // A session that was never handed out gets the same answer as one that has run out.
    sync_pb::Sync_Request_ItemClasses stranger;
    stranger.set_session("session-of-nobody");
    EXPECT_EQ(call<sync_pb::Sync_Reply_ItemClasses>(base, "/synchronization", "requestServerItems", stranger).status(),
              sync_pb::ERROR_SESSION_EXPIRED);
    EXPECT_EQ(create_messenger_account(base, alice.session()), connector::SUCCESS_ACCOUNT_CREATED);
    // Only alice gets a messenger account in this first life. Bob is left without one on purpose
    // of the check after the restart, where he must still be able to make his.
    EXPECT_EQ(create_messenger_account(base, alice.session()), connector::ERROR_ACCOUNT_ALREADY_EXISTS);
    EXPECT_EQ(create_messenger_account(base, "session-of-nobody"), connector::ERROR_ACCOUNT_CREATION_FAILED);
  }
  // The next start on the same folder: the same root, accounts, items and messenger account.
  auto folder = cv_local::State_Folder::open(state, error);
  ASSERT_TRUE(folder) << error;
  auto services = cv_local::Local_Services::start(*folder, error);
  ASSERT_TRUE(services) << error;
  // Read again, because the ports of the second start need not be those of the first.
  const std::string base = services->addresses().account;
  EXPECT_EQ(services->addresses().root_key_hex, root_key);
  // Signs in afresh instead of using the old session, so nothing here depends on whether sessions
  // outlive a restart.
  const auto alice = login(base, "alice@example.com");
  ASSERT_EQ(alice.error(), pb::ERROR_LOGIN_OK);
  EXPECT_EQ(alice.username(), "alice");
  EXPECT_EQ(bookmarks(base, alice.session()), std::vector<std::string>{"alice-bookmark"});
  EXPECT_EQ(create_messenger_account(base, alice.session()), connector::ERROR_ACCOUNT_ALREADY_EXISTS);
  // Alice's refusal above and bob's success here together show that the kept messenger accounts
  // belong to single accounts.
  EXPECT_EQ(create_messenger_account(base, login(base, "bob@example.com").session()), connector::SUCCESS_ACCOUNT_CREATED);
  // A second copy on the same state is refused while this one runs.
  auto second = cv_local::State_Folder::open(state, error);
  // The lock goes with the opened file and not with the process, so a second open is refused even
  // inside this one test program. It fails at once instead of waiting, and the sentence checked
  // below is the one begin gives when the lock is held.
  EXPECT_FALSE(second);
  EXPECT_NE(error.find("running already"), std::string::npos) << error;
}

// Each way a state folder cannot be used: the folder moves aside whole (its files untouched),
// a sentence says where, and the services begin empty on a new folder.
TEST(LocalServices, AStateFolderThatIsNotOursOrDoesNotReadIsMovedAsideWithASentence) {
  // One folder to prepare: `file` is written with `content`, and `why` is a piece of the sentence
  // expected on standard error.
  struct Case {
    const char* name;
    const char* file;
    const char* content;
    // Whether the mark file is written too. Without it the folder is refused as foreign before its
    // content is looked at, so the cases about unreadable content need the mark to get as far as
    // their own check.
    bool marked;
    const char* why;
  };
  // The foreign folder and the bad seed are caught while the folder is opened. The other three
  // have no seed yet, so opening succeeds with a new one and the refusal comes from starting the
  // services.
  const Case cases[] = {
      {"foreign", "notes.txt", "somebody's notes", false, "not the local services' own"},
      {"accounts", "accounts.json", "{\"format\": \"local account service 1\", \"accounts\": [{}]}", true,
       "accounts.json does not read"},
      {"items", "sync.json", "not json", true, "sync.json does not read"},
      {"messenger", "messenger.json", "{\"format\": \"other\"}", true, "messenger.json does not read"},
      {"seed", "root.seed", "short", true, "root seed does not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvtest::TempDir root;
    const std::string state = root.path() + "/state";
    fs::create_directories(state);
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // folder is opened.
    std::ofstream(state + "/" + c.file) << c.content;
    if (c.marked) std::ofstream(state + "/" + cv_local::kMarkFile) << cv_local::kMarkText;
    std::string error;
    // Capturing covers both the open and the start, as either may move the folder, and ends before
    // the first ASSERT so that a failure does not leave it running.
    testing::internal::CaptureStderr();
    auto folder = cv_local::State_Folder::open(state, error);
    // Declared after the folder, so the services end before the folder they refer to.
    std::unique_ptr<cv_local::Local_Services> services;
    if (folder) services = cv_local::Local_Services::start(*folder, error);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(services) << error;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    std::string aside;
    // The name ends in the time of the move, which the test cannot know, so it looks for the fixed
    // part. The folder's parent is the test's own directory, so no earlier run's folder can match.
    for (const auto& entry : fs::directory_iterator(root.path()))
      if (entry.path().filename().string().rfind("state.set-aside-", 0) == 0) aside = entry.path().string();
    ASSERT_FALSE(aside.empty());
    EXPECT_NE(said.find(aside), std::string::npos) << said;
    EXPECT_EQ(read_file(aside + "/" + c.file), c.content);
    // The new folder may well have a file of the same name, such as the new root.seed in the seed
    // case; it just must not have the old content.
    EXPECT_FALSE(fs::exists(state + "/" + c.file) && read_file(state + "/" + c.file) == c.content);
    // Making an account shows that the services really serve on the new folder, not merely that
    // they started.
    EXPECT_TRUE(add_user(services->addresses().account, "new@example.com", "new"));
  }
}

// Runs the program with `arguments`; its exit code (-1 when it could not run).
int run(const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    // execv wants pointers to char that are not const. They point into `arguments`, which stays
    // alive in the child until the program replaces it.
    std::vector<char*> argv{const_cast<char*>(CV_LOCAL_SERVICES)};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int quiet = ::open("/dev/null", O_WRONLY);
    // Only standard output is silenced; the program's complaints on standard error still reach the
    // test's log.
    dup2(quiet, 1);
    execv(CV_LOCAL_SERVICES, argv.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers or
    // flushing the buffers copied from the test. 127 is none of the program's own exit codes, so
    // it cannot pass for one of them.
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  // A program ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A database that does not open and a value that is not there both give "", which cannot equal a
// real key, so the comparisons in the test fail in either case.
std::string deployment_root_key(const std::string& data_folder) {
  SettingsDatabase database;
  if (!database.open(data_folder)) return "";
  return database.get_value("Deployment", "voice_root_key").value_or("");
}

// Runs the real program as a child process, reads its output through a pipe until it says it is
// ready, and then starts further runs against the same state folder while the first still serves.
TEST(LocalServices, TheProgramPointsDataFoldersLetsASecondRunJoinAndKeepsAFoldersOwnRedirect) {
  cvtest::TempDir root;
  const std::string state = root.path() + "/state", first = root.path() + "/first", second = root.path() + "/second",
                    own = root.path() + "/own";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t services = fork();
  if (services == 0) {
    dup2(out[1], 1);
    execl(CV_LOCAL_SERVICES, CV_LOCAL_SERVICES, "--state", state.c_str(), "--data-folder", first.c_str(), nullptr);
    _exit(127);
  }
  ::close(out[1]);
  std::string printed;
  char buffer[1024];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The parent has closed its own writing end, so if the child dies early the read returns 0 and
  // the loop ends instead of waiting for text that cannot come. One read may bring only part of
  // the output, hence the search over all that was gathered.
  while (printed.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    printed.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_NE(printed.find("ready\n"), std::string::npos) << printed;
  // "root key " is 9 characters long and the key after it 64 digits. The program prints the key
  // before "ready", so it is already in the text once the loop has succeeded.
  const size_t at = printed.find("root key ");
  const std::string root_key = printed.substr(at + 9, 64);

  // The first folder can be read without waiting, since the program points its data folders before
  // it prints "ready".
  const auto redirect = nlohmann::json::parse(read_file(first + "/sync_redirect.json"));
  EXPECT_EQ(redirect["API"]["url"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_NE(redirect["Messenger"]["certificate"].get<std::string>().find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_EQ(redirect["Messenger"]["resolve"].size(), 3u);
  EXPECT_EQ(deployment_root_key(first), root_key);

  // A second run joins the same services.
  EXPECT_EQ(run({"--state", state, "--join", "--data-folder", second}), 0);
  EXPECT_EQ(read_file(second + "/sync_redirect.json"), read_file(first + "/sync_redirect.json"));
  EXPECT_EQ(deployment_root_key(second), root_key);
  // A folder with a redirect of its own keeps it.
  fs::create_directories(own);
  const std::string mine = R"({"API": {"url": "https://accounts.example.org"}})";
  std::ofstream(own + "/sync_redirect.json") << mine;
  // 2 is the exit code for a data folder that could not be pointed; the file must be left exactly
  // as it was.
  EXPECT_EQ(run({"--state", state, "--join", "--data-folder", own}), 2);
  EXPECT_EQ(read_file(own + "/sync_redirect.json"), mine);

  // The signal ends the program's wait; it then removes services.json, writes its state and exits
  // with the result of pointing the first folder, here 0. Waiting for it to end makes sure the
  // file is gone before the last run below tries to join, which must give 3.
  ASSERT_EQ(kill(services, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(services, &status, 0), services);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(out[0]);
  // Once they have ended, nothing joins them.
  EXPECT_EQ(run({"--state", state, "--join", "--data-folder", second}), 3);
}

}  // namespace
