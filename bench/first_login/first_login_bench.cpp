// The first sign-in of a new account to the messenger view ready, in one process: the program's
// account glue over its sync facade (the sync engine, the account manager, the sync library) and
// its messenger back end (the messenger application, the account side's presence service), made
// and started as the program's binding makes and starts them, the messenger view's "ui_loaded"
// sent as the page sends it when it loads, against the loopback doubles over TLS: the account
// service (login, user, synchronisation, the messenger connector), its push stream and the
// messenger back end. The page itself (its script and its redraw) is left out: the chain waits
// for nothing of it once it has loaded.
//
// The span timed: from the page's createAccount (at the account glue, where the binding hands it)
// through "created", the page's loginAccount and its answer, the presence token made and carried
// to the service by a sync run, the messenger's first login, which finds no account ("being set
// up", 1003), the connector's creation (its creator makes the messenger account in the back end,
// as the account service would), the messenger's next login (its keys made, backed up and
// published), to the first "on_login" without error handed to the page's record handler: what
// the view waits for.
//
// Yardstick: the sum, over the requests the account service answered in that span, of its own
// answer time (from the request read to the answer's bytes, timed in the peer), in the same run.
// Each repetition is a new account on fresh doubles and a fresh data folder, once the program's
// start has settled. The first one pays the process's first use of TLS, gRPC and the key
// derivation, as a program's first sign-in does. Nothing is shortened: the sync client runs at
// most once per cooldown (3 s), so the token, stored once the sign-in's first run is in sync,
// waits for the next run, and the row shows that wait; a wait of the set-up chain (no messenger
// account yet after the connector's answer) would show as more than one creation and more than
// two messenger logins.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "account_service/account_cloud.h"
#include "account_service/account_service_peer.h"
#include "account_service/login_service.h"
#include "account_service/messenger_service.h"
#include "account_service/sync_service.h"
#include "bench_report.h"
#include "chain_issuer/chain_issuer.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "cv/mycv/my_corvelant.h"
#include "cv/sync/facade/sync.h"
#include "cv/sync/item_store/persistent_item_storage.h"
#include "cv/sync/local_key/local_key.h"
#include "http/http_peers.h"
#include "messenger_backend/messenger_backend.h"
#include "messenger_peer/messenger_peer.h"
#include "page_binding/account_glue.h"
#include "page_binding/binding_backends.h"
#include "push_peer/push_peer.h"
#include "settings_db/settings_database.h"
#include "tempdir/temp_dir.h"
#include "vivevuzoze_sync_client_lib/src/lib/presence/global_presence_service.h"
#include "web_api.pb.h"

namespace {

namespace ui = com::corvelant::client::ui;
namespace acc = com::corvelant::account;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 10;
// Bounds a hang only.
constexpr auto kHangBound = std::chrono::seconds(120);
// The connector's answer "made".
constexpr int kCreated = 1;
constexpr int kCreationFailed = 100;
// The page's loginAccount answer for a sign-in that holds.
constexpr int kSignedIn = 1;
// The messenger's "being set up": its login found no account.
constexpr int kNotFound = 1003;
const std::string kPassword = "the first user's password";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What the run saw, with the time it was seen.
struct Marks {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int> management;  // the page's answer to its createAccount
    std::optional<int> login_code;  // and to its loginAccount
    Clock::time_point view_loaded, created, signed_in, presence_login, not_found, asked, ready;
    std::vector<int> logins;  // every "on_login" error the view heard

    struct Served {
        std::string method;
        Clock::time_point end;
        Clock::duration took;
    };
    std::vector<Served> served;

    void mark(Clock::time_point& at) {
        {
            std::lock_guard lock(mutex);
            if (at == Clock::time_point{}) at = Clock::now();
        }
        changed.notify_all();
    }
    template <class Done>
    bool wait(Done done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kHangBound, done);
    }
};

// True once the account service has had no request for kQuiet (bounded by the hang bound).
bool settled(Marks& marks) {
    constexpr auto kQuiet = std::chrono::milliseconds(500);
    const Clock::time_point begun = Clock::now();
    while (Clock::now() - begun < kHangBound) {
        Clock::time_point last = begun;
        {
            std::lock_guard lock(marks.mutex);
            for (const auto& served : marks.served) last = std::max(last, served.end);
        }
        if (Clock::now() - last >= kQuiet) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// "on_login" errors as the view heard them ("1003 0").
std::string heard(Marks& marks) {
    std::lock_guard lock(marks.mutex);
    std::string text;
    for (int error : marks.logins) text += (text.empty() ? "" : " ") + std::to_string(error);
    return text.empty() ? "no \"on_login\"" : "\"on_login\" " + text;
}

std::string answered(Marks& marks) {
    std::lock_guard lock(marks.mutex);
    std::string text;
    for (const auto& served : marks.served) text += " " + served.method;
    return text;
}

// The doubles of one repetition. The CA is the process's (SSL_CERT_FILE names it).
struct Services {
    Services(cvtest::http::TestCertificates& certificates, Marks& marks)
        : ca_pem(certificates.ca_pem()),
          account_peer(certificates.issue({"localhost"})),
          messenger_identity(certificates.issue({"messenger-lookup.test", "dc1.test"})),
          peer(messenger_peer::Tls{messenger_identity.cert_pem, messenger_identity.key_pem}) {
        login.install(account_peer);
        cvtest::account::join_account_cloud(account_peer, login, sync_service, push);
        connector.install(account_peer);
        // As the account service makes a messenger account: under the account's uuid and login
        // hash, one identity whose alias is the user name, the account and the name found by lookup.
        connector.set_creator([this, &marks](const std::string& session) {
            marks.mark(marks.asked);
            const auto account = login.account_by_session(session);
            if (!account) return kCreationFailed;
            peer.add_account({account->uuid, account->login_hash, "dc1.test", {{"first-id", account->user_name}}});
            peer.set_lookup(account->uuid, 1, "dc1.test");
            peer.set_lookup(account->user_name, 1, "dc1.test");
            return kCreated;
        });
        account_peer.set_served_observer([&marks](const cvtest::account::RpcCall& call, Clock::duration took) {
            std::lock_guard lock(marks.mutex);
            // A request that is no framed call (a plain GET) is named by its path.
            marks.served.push_back(
                {call.framed ? call.method : call.http.method + " " + call.path, Clock::now(), took});
        });
    }
    ~Services() { account_peer.set_served_observer(nullptr); }

    ui::sync::Api_Section api() const {
        return {account_peer.base_url(), account_peer.base_url() + "/", push.target()};
    }
    Messenger_Config messenger_config() const {
        Messenger_Config config;
        config.domain = "test";
        config.certificate = ca_pem;
        config.system_identity_id = "554ddc28-1c62-4389-b044-e33a7c326596";
        config.resolve = {{"messenger-lookup.test:9200", peer.address()},
                          {"dc1.test:9000", peer.address()},
                          {"dc1.test:9100", peer.push_address()}};
        return config;
    }

    const std::string ca_pem;
    cvtest::account::LoginService login{chain_issuer::process_test_root()};
    cvtest::account::SyncService sync_service{"no fixed session"};
    cvtest::account::MessengerService connector{"no fixed session"};
    cvtest::account::AccountServicePeer account_peer;
    cvtest::push::Push_Peer push;
    const cvtest::http::TlsIdentity messenger_identity;
    messenger_peer::Peer peer;
};

namespace gp = com::corvelant::mycorvelant::global_presence;

// The messenger's presence service as the account side reaches it, noting when the account side
// first asks it to sign in; everything goes through unchanged.
class Noted_Presence final : public gp::Global_Presence_Service {
public:
    Noted_Presence(gp::Global_Presence_Service& service, Marks& marks) : service_(service), marks_(marks) {}
    void set_callbacks(std::shared_ptr<gp::Global_Presence_Callbacks> callbacks) override {
        service_.set_callbacks(std::move(callbacks));
    }
    void login(const std::string& user_id, const std::string& password, const std::string& token) override {
        marks_.mark(marks_.presence_login);
        service_.login(user_id, password, token);
    }
    void logout() override { service_.logout(); }
    std::string create_secret() override { return service_.create_secret(); }
    void set_account_service_id(const std::string& id) override { service_.set_account_service_id(id); }
    void reset_account() override { service_.reset_account(); }
    void account_setup_failed() override { service_.account_setup_failed(); }

private:
    gp::Global_Presence_Service& service_;
    Marks& marks_;
};

// The page events the account glue sends; none is waited for.
struct Page {
    void emit_event(const std::string&) {}
    void emit_event(const std::string&, std::uint32_t) {}
    void emit_event(const std::string&, const ui::PropertyMap&) {}
    void emit_event(const std::string&, const std::vector<ui::PropertyMap>&) {}
    void emit_event(const std::string&, const std::vector<std::string>&) {}
    void emit_event(const std::string&, const std::string&) {}
};

// The program's back ends on a fresh data folder, made and started as the binding makes and
// starts them: the sync facade over the settings database and the data folder's key, taken over
// by the account glue's container; the messenger with its record handler; then, as the
// message-handler thread's first task, the engine given the messenger's presence service, the
// messenger its configuration and the facade, and the engine's try_login (no account yet).
struct Client {
    Client(const Services& services, Marks& marks) {
        folders.data = data.path();
        folders.logs = data.path() + "/logs";
        folders.program = program.path();
        std::filesystem::create_directories(folders.logs);
        if (!database.open(folders.data)) throw std::runtime_error("the settings database did not open");
        set_settings_database(&database);
        auto storage = std::make_unique<ui::sync::PersistentItemStorage_Desktop>(
            database, [folder = folders.data](bool sealed_data) {
                return ui::sync::Local_Key::obtain_keys(folder, nullptr, std::chrono::seconds(10), sealed_data);
            });
        auto facade =
            std::make_unique<ui::sync::Sync>(services.api(), ui::sync::Web_Section{}, std::move(storage), std::nullopt);
        ui::Mycv_Host host;
        host.data_folder = folders.data;
        container = std::make_unique<ui::MyCorvelant>(nullptr, std::move(host));
        container->init(std::move(facade), ui::MyCorvelant::init_mycv_ui_callbacks(page));
        messenger = ui::program_messenger_factory()(
            [&marks](const std::string&, const std::string& name, const std::string&, const std::string& payload) {
                if (name == "ui_loaded") {
                    marks.mark(marks.view_loaded);
                    return;
                }
                if (name != "on_login") return;
                com::corvelant::messenger::web::OnLoginReturn answer;
                const auto bytes = corvenative_crypto::base64_decode(payload);
                if (!answer.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return;
                {
                    std::lock_guard lock(marks.mutex);
                    marks.logins.push_back(answer.error());
                    Clock::time_point& at = answer.error() == 0 ? marks.ready : marks.not_found;
                    if ((answer.error() == 0 || answer.error() == kNotFound) && at == Clock::time_point{})
                        at = Clock::now();
                }
                marks.changed.notify_all();
            },
            folders);
        presence = std::make_unique<Noted_Presence>(*messenger->presence_service(), marks);
        ui::sync::Sync& sync = *container->sync_facade();
        sync.init_sync("", presence.get());
        messenger->init(services.messenger_config(), sync);
        sync.try_login();
        // The page's messenger view, once loaded, says so; the messenger signs in only after that.
        com::corvelant::messenger::web::UiLoadedParams loaded;
        loaded.set_no_autologin(false);
        const std::string bytes = loaded.SerializeAsString();
        messenger->call_method(
            "ui_loaded",
            corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "bench_1");
    }
    // As the binding's shut-down: the glue's (which stops the engine), then the messenger's.
    ~Client() {
        container->shutdown();
        messenger->shutdown();
        container.reset();
        presence.reset();
        messenger.reset();
        set_settings_database(nullptr);
    }
    ui::AccountPart& account() { return *container->parts.account; }

    cvtest::TempDir data;
    cvtest::TempDir program;
    ui::BindingFolders folders;
    SettingsDatabase database;
    Page page;
    std::unique_ptr<ui::MyCorvelant> container;
    std::unique_ptr<ui::Messenger> messenger;
    std::unique_ptr<Noted_Presence> presence;
};

cvtest::http::TestCertificates& certificates() {
    static cvtest::http::TestCertificates instance;
    return instance;
}

void BM_First_Login(benchmark::State& state) {
    static int run = 0;
    ++run;
    for (auto _ : state) {
        Marks marks;
        Services services(certificates(), marks);
        Client client(services, marks);
        const std::string email = "first" + std::to_string(run) + "@example.com";
        if (!marks.wait([&] { return marks.view_loaded != Clock::time_point{}; }))
            cvbench::fail(state, "the messenger did not answer the view's \"ui_loaded\"");
        // A person creates the account in a program that started a while ago: what the start asks
        // of the account service (the integration glue's static list) is answered first.
        if (!settled(marks)) cvbench::fail(state, "the program's start never settled");

        // The page's createAccount(email, user name, password), then, once "created" (0) came,
        // its loginAccount(email, password).
        const Clock::time_point start = Clock::now();
        client.account().create_account(email, "first user " + std::to_string(run), kPassword,
                                        [&marks](std::uint32_t code) {
                                            {
                                                std::lock_guard lock(marks.mutex);
                                                marks.management = static_cast<int>(code);
                                                marks.created = Clock::now();
                                            }
                                            marks.changed.notify_all();
                                        });
        if (!marks.wait([&] { return marks.management.has_value(); }))
            cvbench::fail(state, "no answer to the account's creation");
        if (*marks.management != 0)
            cvbench::fail(state, "the account's creation answered " + std::to_string(*marks.management));
        client.account().login(email, kPassword, [&marks](std::uint32_t code, const std::string&) {
            {
                std::lock_guard lock(marks.mutex);
                marks.login_code = static_cast<int>(code);
            }
            marks.mark(marks.signed_in);
        });
        // The view's sign-in, or an answer that ends the set-up without one.
        (void)marks.wait([&] {
            return marks.ready != Clock::time_point{} || (!marks.logins.empty() && marks.logins.back() != kNotFound);
        });
        if (marks.ready == Clock::time_point{})
            cvbench::fail(state, "the messenger's view heard " + heard(marks) + " after " +
                                     std::to_string(seconds(Clock::now() - start)) +
                                     " s; the account service answered" + answered(marks) + "; connector requests " +
                                     std::to_string(services.connector.sessions().size()) + "; messenger calls " +
                                     std::to_string(services.peer.calls().size()) +
                                     (marks.signed_in == Clock::time_point{} ? "; never signed in" : ""));
        const Clock::time_point ready = marks.ready;
        if (!marks.wait([&] { return marks.login_code.has_value(); }) || *marks.login_code != kSignedIn)
            cvbench::fail(state, "the page's loginAccount answered " + std::to_string(marks.login_code.value_or(-1)));

        // The account service's own answer times of the requests in the span.
        double yard = 0;
        int requests = 0;
        std::string listed;
        {
            std::lock_guard lock(marks.mutex);
            for (const auto& served : marks.served) {
                if (served.end - served.took < start || served.end > ready) continue;
                yard += seconds(served.took);
                ++requests;
                char text[128];
                std::snprintf(text, sizeof text, " +%.0f %s %.2f;", seconds(served.end - start) * 1e3,
                              served.method.c_str(), seconds(served.took) * 1e3);
                listed += text;
            }
        }
        // The sync runs in the span, by their first request: the presence token, stored once the
        // sign-in's run is in sync, goes out with the next run.
        std::vector<Clock::time_point> runs;
        {
            std::lock_guard lock(marks.mutex);
            for (const auto& served : marks.served)
                if (served.method == "requestServerItems" && served.end >= start && served.end <= ready)
                    runs.push_back(served.end);
        }
        if (runs.size() < 2) cvbench::fail(state, "fewer than two sync runs before the view was ready");
        const double total = seconds(ready - start);
        if (requests == 0) cvbench::fail(state, "the account service answered nothing in the span");
        state.SetIterationTime(total);
        state.counters["total_s"] = total;
        state.counters["yard_s"] = yard;
        state.counters["ratio"] = total / yard;
        state.counters["requests"] = requests;
        state.counters["creations"] = static_cast<double>(services.connector.sessions().size());
        state.counters["messenger_logins"] = static_cast<double>(services.peer.count("lookupUser"));
        state.counters["created_s"] = seconds(marks.created - start);
        state.counters["signed_in_s"] = seconds(marks.signed_in - marks.created);
        state.counters["next_run_s"] = seconds(runs[1] - runs[0]);
        state.counters["presence_s"] = seconds(marks.presence_login - marks.signed_in);
        state.counters["not_found_s"] = seconds(marks.not_found - marks.presence_login);
        state.counters["asked_s"] = seconds(marks.asked - marks.not_found);
        state.counters["ready_s"] = seconds(ready - marks.asked);
        std::printf(
            "run %d: %.0f ms; created +%.0f, signed in +%.0f, messenger login asked +%.0f, "
            "no account +%.0f, connector asked +%.0f; the account service's answers (%d in %.2f ms; "
            "+ms at the answer, name, ms):%s\n",
            run, total * 1e3, seconds(marks.created - start) * 1e3, seconds(marks.signed_in - start) * 1e3,
            seconds(marks.presence_login - start) * 1e3, seconds(marks.not_found - start) * 1e3,
            seconds(marks.asked - start) * 1e3, requests, yard * 1e3, listed.c_str());
        std::fflush(stdout);
    }
}

BENCHMARK(BM_First_Login)->Iterations(1)->Repetitions(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // As the program's test set-ups trust the account service: through OpenSSL's own variable.
    setenv("SSL_CERT_FILE", certificates().ca_file().c_str(), 1);
    cvbench::Report report(argc, argv);
    report.run();
    const std::string name = "BM_First_Login";
    const auto total = report.spread(name, "total_s");
    report.row("first sign-in of a new account to the messenger view ready", total, "s", cvbench::Bound::atMost(2.0),
               "the account service's own answers", report.spread(name, "yard_s"), "s", report.spread(name, "ratio"),
               cvbench::Bound::none());
    report.figure("  its account service requests", report.spread(name, "requests"), "");
    report.figure("  its connector creations (more than 1: a set-up wait)", report.spread(name, "creations"), "");
    report.figure("  its messenger logins (more than 2: a set-up wait)", report.spread(name, "messenger_logins"), "");
    report.figure("  creation to its answer", report.spread(name, "created_s"), "s");
    report.figure("  answer to signed in to the account service", report.spread(name, "signed_in_s"), "s");
    report.figure("  signed in to the messenger's login asked (token made, synchronised)",
                  report.spread(name, "presence_s"), "s");
    report.figure("  of which the sign-in's sync run to the next (the sync client's cooldown)",
                  report.spread(name, "next_run_s"), "s");
    report.figure("  login asked to the messenger's \"no account\" (1003)", report.spread(name, "not_found_s"), "s");
    report.figure("  \"no account\" to the connector asked", report.spread(name, "asked_s"), "s");
    report.figure("  connector asked to the view ready", report.spread(name, "ready_s"), "s");
    return 0;
}
