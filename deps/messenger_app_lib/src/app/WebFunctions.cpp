// WebFunctions: construction, the client's shutdown paths, the delayed shutdown and the re-login
// worker.
#include "app/WebFunctions.h"

#include <algorithm>
#include <chrono>

#include "app/Program_Callbacks.h"
#include "app/Web_Requests.h"
#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "web_api.pb.h"

namespace messenger::web {

lib::Log_Source& web_log() {
    static lib::Log_Source source("WebFunctions");
    return source;
}

std::chrono::seconds relogin_wait(int attempt) { return std::chrono::seconds(std::min(5 * attempt, 60)); }

WebFunctions::WebFunctions(Program_Callbacks& callbacks, const Program_Config& config)
    : callbacks_(&callbacks), config_(config), clock_(config.clock ? config.clock : make_steady_wait_clock()) {}

WebFunctions::~WebFunctions() { stop(); }

void WebFunctions::stop() {
    std::call_once(stop_once_, [this] {
        stopping_.exchange(true);
        {
            std::lock_guard lock(shutdown_wait_mutex_);
        }
        shutdown_wait_cv_.notify_all();
        join_shutdown_thread();
        stop_relogin();
        if (get_client()) shutdown_client(/*keep_registration=*/false);
    });
}

std::shared_ptr<lib::IMessenger_Client> WebFunctions::get_client() const {
    std::lock_guard lock(client_ref_mutex_);
    return client_;
}

void WebFunctions::set_credentials_callback(std::function<Login_Credentials()> callback) {
    std::lock_guard lock(login_mutex_);
    credentials_callback_ = std::move(callback);
}

void WebFunctions::set_mycv(WebFunctions_MyCv* mycv) { mycv_ = mycv; }

int WebFunctions::relogin_attempts() const {
    std::lock_guard lock(relogin_mutex_);
    return relogin_attempts_;
}

std::string WebFunctions::login_domain() const {
    std::lock_guard lock(login_mutex_);
    return login_domain_;
}

void WebFunctions::release_client(std::shared_ptr<lib::IMessenger_Client> client) {
    // Web methods hold the client only while they hand a command over, which does not block.
    while (client.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    client.reset();
}

void WebFunctions::shutdown_client(bool keep_registration) {
    if (!get_client()) return;
    if (!keep_registration) deregister_account();
    std::shared_ptr<lib::IMessenger_Client> client;
    std::shared_ptr<Push_System_Interface> push;
    {
        std::lock_guard lock(client_ref_mutex_);
        client = std::move(client_);
        push = std::move(push_system_);
    }
    // A push being handled calls the client: the stream (and the callback it runs) ends first.
    if (push) push->stop();
    push.reset();
    if (client) release_client(std::move(client));
}

void WebFunctions::deregister_account() {
    auto client = get_client();
    if (!client) return;
    // Wakes the waiter when the reply comes, and also when the library drops the callable unread.
    struct Wake {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        void set() {
            {
                std::lock_guard lock(mutex);
                done = true;
            }
            cv.notify_all();
        }
    };
    struct Wake_Guard {
        std::shared_ptr<Wake> wake;
        ~Wake_Guard() { wake->set(); }
    };
    auto wake = std::make_shared<Wake>();
    auto guard = std::make_shared<Wake_Guard>(Wake_Guard{wake});
    client->send_message(std::make_shared<lib::External_Message_Logout>(),
                         [guard](lib::Message_Ptr) { guard->wake->set(); });
    guard.reset();
    client.reset();
    std::unique_lock lock(wake->mutex);
    clock_->wait_for(lock, wake->cv, std::chrono::seconds(5), [&wake] { return wake->done; });
}

void WebFunctions::logout_client(bool cancelled, std::function<void()> done) {
    {
        std::lock_guard lock(login_mutex_);
        account_setup_told_ = false;
    }
    if (!get_client()) {
        if (done) done();
        return;
    }
    shutdown_client(/*keep_registration=*/false);
    wpb::OnLogoutReturn event;
    event.set_error(cancelled ? client_errors::CANCELLED : 0);
    callbacks_->queue_callback("on_logout", event);
    if (done) done();
}

void WebFunctions::schedule_client_shutdown(bool keep_registration) {
    std::lock_guard lock(shutdown_thread_mutex_);
    // Once stopping, `stop` has joined (or is joining) the last worker: a late reply must not start
    // one that nobody joins. `stop` sets the flag before it takes this mutex.
    if (stopping_.load()) return;
    if (shutdown_thread_ && shutdown_thread_->joinable()) return;
    shutdown_thread_ = std::make_unique<std::thread>([this, keep_registration] {
        std::lock_guard client_lock(client_mutex_);
        {
            std::unique_lock wait_lock(shutdown_wait_mutex_);
            clock_->wait_for(wait_lock, shutdown_wait_cv_, std::chrono::seconds(1),
                             [this] { return stopping_.load(); });
        }
        shutdown_client(keep_registration);
    });
}

void WebFunctions::join_shutdown_thread() {
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard lock(shutdown_thread_mutex_);
        thread = std::move(shutdown_thread_);
    }
    if (!thread || !thread->joinable()) return;
    if (thread->get_id() == std::this_thread::get_id()) {
        thread->detach();
    } else {
        thread->join();
    }
}

void WebFunctions::schedule_relogin(const Login_Credentials& credentials, Login_Callback callback) {
    if (stopping_.load()) return;
    stop_relogin();
    {
        std::lock_guard lock(relogin_mutex_);
        relogin_stop_ = false;
    }
    std::lock_guard lock(relogin_thread_mutex_);
    // As for the delayed shutdown: no worker starts after `stop` took the last one away.
    if (stopping_.load()) return;
    relogin_thread_ = std::make_unique<std::thread>([this, credentials, callback] {
        bool stop = false;
        {
            std::unique_lock lock(relogin_mutex_);
            ++relogin_attempts_;
            const auto wait = relogin_wait(relogin_attempts_);
            stop = clock_->wait_for(lock, relogin_cv_, wait, [this] { return relogin_stop_; });
        }
        // The login runs without relogin_mutex_: its completion may stop and replace this worker.
        if (!stop && !stopping_.load()) _login(credentials, callback);
    });
}

void WebFunctions::stop_relogin() {
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard lock(relogin_thread_mutex_);
        thread = std::move(relogin_thread_);
    }
    if (!thread) return;
    {
        std::lock_guard lock(relogin_mutex_);
        relogin_stop_ = true;
    }
    relogin_cv_.notify_all();
    if (!thread->joinable()) return;
    if (thread->get_id() == std::this_thread::get_id()) {
        // A login the worker started ended at once on the worker itself; it ends right after.
        thread->detach();
    } else {
        thread->join();
    }
}

}  // namespace messenger::web
