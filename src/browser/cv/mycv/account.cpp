/*
 * Carries the page's account requests to the sync facade and turns the account events that come
 * back into answers, UI callbacks and a stored recovery key. Most requests wrap their answer in a
 * payload; the result event brings the payload back and the function inside is called. Login
 * results that come while the account is still connecting wait in a list, which a settled status
 * or a later result empties. m_state_mutex guards the waiting answers, and what is taken out under
 * it is called after it is released. The handlers that use the account pass a gate, which the
 * destructor closes before the members go.
 */
#include "cv/mycv/account.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app_logger/app_logger.h"
#include "cv/mycv/answer_once.h"
#include "cv/mycv/default_items.h"
#include "cv/mycv/server_updater.h"
#include "cv/mycv/sync_glue.h"
#include "cv/sync/facade/sync.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "threads/io_service_handler.h"

namespace com::corvelant::client::ui {

namespace acc = ::com::corvelant::account;
using common::Payload;

namespace {

// Skips an empty function, so callers need no test of their own. It does not cover the pointer the
// function is reached through: m_ui_callbacks must not be null.
template <class F, class... A>
void emit(const F& f, A&&... args) {
    if (f) f(std::forward<A>(args)...);
}

std::uint32_t number(acc::Management_Error code) { return static_cast<std::uint32_t>(code); }

// Answers a login through the payload's login function; a payload without one is an error, a
// missing payload is not (a login the manager started by itself).
void answer_login(const acc::Payload_Ptr& payload, std::uint32_t code, const std::string& text) {
    if (!payload) return;
    // Slot 0 carries a login answer, slot 1 a management answer and slot 2 a backup key answer.
    // The slot read here must match the one the request used in Payload::make.
    const auto* f = payload->get<0>();
    if (f == nullptr) {
        app_log(spdlog::level::err, "failed to call login callback");
        return;
    }
    (*f)(code, text);
}

native_http::Http_Client make_avatar_client(com::corvelant3::cv_common::IO_Service_Handler& io) {
    native_http::Client_Settings settings;
    // Sets the limit for one response before the client is made; the avatar cache does its
    // downloads through this client.
    settings.max_response_size = kAvatarClientMaxResponse;
    return native_http::Http_Client::make(io.get_io_context(), {}, 10, settings);
}

// Keeps empty parts: "a b" gives two parts, "a  b" three with an empty one in the middle, and an
// empty text one empty part. request_stored_backup_key relies on this to refuse whatever is not
// exactly two parts.
std::vector<std::string> split_at_spaces(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = text.find(' ', begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return parts;
        begin = end + 1;
    }
}

}  // namespace

// sync must not be null, since the base class already takes its event handler from it. The
// callbacks and the owner are kept as plain pointers and must outlive the account; the owner may
// be null. The listeners are added last, so that no event finds members still under construction.
MyCorvelant::Account::Account(sync::Sync* sync, MyCorvelant_UI_Callbacks* callbacks,
                              com::corvelant3::cv_common::IO_Service_Handler& io, MyCorvelant* owner,
                              std::filesystem::path data_folder)
    : SyncEventOwner(sync->event_handler()),
      m_sync(sync),
      m_ui_callbacks(callbacks),
      m_http(make_avatar_client(io)),
      m_avatar_cache(m_http, [data_folder] { return data_folder; }),
      m_recovery_key_store(data_folder),
      m_mycorvelant(owner) {
    load_contacts_avatars();
    // Each listener holds its own share of the gate. A call that comes after the account is gone
    // can therefore still ask the gate, find it closed and leave `this` alone.
    const std::shared_ptr<Gate> gate = m_gate;
    add(std::make_unique<sync::EventT<sync::Event_Common_Result>>(
        [this, gate](acc::Error_Common result, acc::Payload_Ptr payload) {
            // The Pass lives until the end of the if statement, so the handler counts as running
            // until it has returned.
            if (Pass pass{*gate}) on_login_result(result, payload);
        }));
    add(std::make_unique<sync::EventT<sync::Event_Account_Status>>([this, gate](acc::Account_Status status) {
        if (Pass pass{*gate}) on_status_changed(status);
    }));
    add(std::make_unique<sync::EventT<sync::Event_Management_Result>>(
        [this, gate](acc::Management_Error result, acc::Payload_Ptr payload) {
            if (Pass pass{*gate}) on_management_result(result, payload);
        }));
    add(std::make_unique<sync::EventT<sync::Event_Management_Text>>(
        [this, gate](acc::Management_Error result, const std::string& key, acc::Payload_Ptr payload) {
            if (Pass pass{*gate}) on_new_backup_key(result, key, payload);
        }));
    add(std::make_unique<sync::EventT<sync::Event_Client_Update>>([this, gate](acc::Client_Update_Request request) {
        if (Pass pass{*gate}) on_client_update_request(request);
    }));
    // Needs no gate because it uses nothing of the account.
    add(std::make_unique<sync::EventT<sync::Event_Password_Required>>([] {
        app_log(spdlog::level::debug, "user password requested -> todo implement when we have a notification center");
    }));
    // The result code is dropped here, so the handler has only the reply text and the payload to
    // go by.
    add(std::make_unique<sync::EventT<sync::Event_Management_String>>(
        [this, gate](acc::Management_Error, const std::string& reply, acc::Payload_Ptr payload) {
            if (Pass pass{*gate}) on_contacts_avatars(reply, payload);
        }));
}

// Closes the gate first, so the number of running handlers can only fall, then waits until it is
// 0; otherwise members would be destroyed under a handler still using them. The account must not
// be destroyed from inside one of these handlers: it would wait for itself for ever.
MyCorvelant::Account::~Account() {
    std::unique_lock<std::mutex> guard(m_gate->mutex);
    m_gate->open = false;
    m_gate->idle.wait(guard, [this] { return m_gate->running == 0; });
}

MyCorvelant::Account::Pass::Pass(Gate& gate) : gate_(gate) {
    // The test and the count happen under one lock. Apart, the destructor could see nobody running
    // between them and finish while this handler goes on.
    std::lock_guard<std::mutex> guard(gate_.mutex);
    if (!gate_.open) return;
    ++gate_.running;
    entered_ = true;
}

MyCorvelant::Account::Pass::~Pass() {
    // A Pass that was refused never counted itself, so it must not count down either.
    if (!entered_) return;
    std::lock_guard<std::mutex> guard(gate_.mutex);
    if (--gate_.running == 0) gate_.idle.notify_all();
}

// ---- login

void MyCorvelant::Account::login(const std::string& user, const std::string& password, Code_Text_Answer answer) {
    // Two paths can reach this answer, the refusal just below and the later login result, hence
    // answer_once.
    auto payload = Payload::make<0>(Payload::Login_Answer(answer_once(std::move(answer))));
    const acc::Account_Error sent = m_sync->login(user, password, payload);
    if (sent != acc::Account_Error::no_error) answer_login(payload, static_cast<std::uint32_t>(sent), std::string());
}

// Turns the service's result into the page's code: 7 becomes 3, 8 becomes 4, and anything else but
// 2 and 5 becomes 6. Results 2 and 5 mean accepted, and what happens then depends on the account
// status; the page's success code 1 comes from finish_login.
void MyCorvelant::Account::on_login_result(acc::Error_Common result, const acc::Payload_Ptr& payload) {
    const auto code = static_cast<std::int32_t>(result);
    if (code == 7) return answer_login(payload, 3, std::string());
    if (code == 8) return answer_login(payload, 4, std::string());
    if (code != 2 && code != 5) return answer_login(payload, 6, std::string());

    // The status of the last event handled here, not a fresh question to the facade.
    const std::int32_t status = m_account_status.load();
    if (status == 1 || status == 3) {
        // Every waiting login is kept (the service may repeat one): the next settled status or
        // login result answers them all.
        std::lock_guard<std::mutex> guard(m_state_mutex);
        if (payload && std::find(m_deferred_login_payloads.begin(), m_deferred_login_payloads.end(), payload) ==
                           m_deferred_login_payloads.end())
            m_deferred_login_payloads.push_back(payload);
        return;
    }
    if (status == 2) return finish_login(payload);
    if (status == 0) m_recovery_key_store.clear();
    // Accepted while logged out or in the second logged-in state: nothing is set up, but a page
    // that asked is told so instead of waiting for ever.
    if (payload && payload->get<0>() != nullptr) answer_login(payload, 6, std::string());
}

// Sets up the session of an accepted login and then answers every login that waits. The payload is
// null when a settled status and not a login result leads here. The answers come after the setup
// and the key storage, so a page that hears code 1 finds both done.
void MyCorvelant::Account::finish_login(acc::Payload_Ptr payload) {
    std::string key_name = m_sync->backup_key_name();
    // The name becomes part of a file name, where a slash would start a folder: "ab/c" is loaded
    // as "stored_key_ab#c".
    for (char& c : key_name)
        if (c == '/') c = '#';
    // A stored key that cannot be loaded is logged and the login goes on without it.
    try {
        // Without a name there is nothing to load by, and what an earlier login loaded must not
        // stay in use.
        if (key_name.empty())
            m_recovery_key_store.clear();
        else
            m_recovery_key_store.load("stored_key_" + key_name);
    } catch (const std::exception& e) {
        app_log(spdlog::level::err, "failed to load the stored recovery key: {}", e.what());
    }

    m_sync->set_keep_account_session(true);
    m_sync->set_synchronization_user_mode(0);
    m_sync->get_account_data();
    (void)m_sync->sync_now();
    m_sync->move_local_items_to_remote();
    // Without an id there is nothing to send the pages, so the updater is left out.
    if (const std::string id = m_sync->get_mycvid(); !id.empty())
        with_updater(m_mycorvelant, [&](MyCorvelant::Server_Updater& updater, const std::vector<std::uint64_t>& ids) {
            updater.send_account_data(id, ids);
        });

    // Backup keys that arrived before the login was complete. They are swapped out under the lock
    // and run after it, because each one calls a page's answer, and a page that calls back into
    // the account could need the same mutex.
    std::vector<std::function<void()>> deliveries;
    {
        std::lock_guard<std::mutex> guard(m_state_mutex);
        deliveries.swap(m_pending_key_deliveries);
    }
    for (auto& delivery : deliveries) delivery();
    // The payload of this call may also be in the waiting list; it is added only when missing, so
    // that no login is answered twice.
    std::vector<acc::Payload_Ptr> waiting = take_deferred_logins();
    if (payload && std::find(waiting.begin(), waiting.end(), payload) == waiting.end()) waiting.push_back(payload);
    // A key that came without a payload is stored first and then given to each waiting login as
    // its text. Without such a key the text is empty.
    const std::string key = take_waiting_backup_key();
    if (!key.empty()) store_backup_key(key);
    for (const auto& answered : waiting) answer_login(answered, 1, key);
    emit(m_ui_callbacks->on_account_status_changed, m_account_status.load());
}

// Takes the whole list in one step under the lock. If a login result and a status event meet, one
// of them gets the payloads and the other an empty list.
std::vector<acc::Payload_Ptr> MyCorvelant::Account::take_deferred_logins() {
    std::lock_guard<std::mutex> guard(m_state_mutex);
    return std::exchange(m_deferred_login_payloads, {});
}

// Looks before it acts, since finish_login runs the whole session setup and must not run for a
// status that no login waits for. The lock is released before that call because finish_login takes
// the same mutex.
void MyCorvelant::Account::answer_deferred_logins(std::int32_t status) {
    bool any = false;
    {
        std::lock_guard<std::mutex> guard(m_state_mutex);
        any = !m_deferred_login_payloads.empty();
    }
    if (!any) return;
    if (status == 2) return finish_login(nullptr);
    // Logged out or in the second logged-in state: nothing is set up, and the pages are told so.
    for (const auto& payload : take_deferred_logins()) answer_login(payload, 6, std::string());
}

void MyCorvelant::Account::on_status_changed(acc::Account_Status status) {
    const auto s = static_cast<std::int32_t>(status);
    // 0, 2 and 4 are the settled states; 1 and 3 are on the way to one, and the page's lists stay
    // as they are during them.
    if (s == 0 || s == 2 || s == 4) {
        // Without an owner or its glue the page gets empty lists instead of no call, so it does
        // not go on showing the former account's data. A lookup that fails, with a code other than
        // 0, is reported as empty for the same reason.
        if (MyCorvelant::Sync* glue = m_mycorvelant ? m_mycorvelant->sync_glue() : nullptr) {
            glue->identity_to_map([this](std::uint32_t code, const std::vector<PropertyMap>& list) {
                emit(m_ui_callbacks->on_identities_changed, code == 0 ? list : std::vector<PropertyMap>());
            });
            glue->get_bookmark_map([this](std::uint32_t code, const PropertyMap& map) {
                emit(m_ui_callbacks->on_bookmarks_changed, code == 0 ? map : PropertyMap());
            });
        } else {
            emit(m_ui_callbacks->on_identities_changed, std::vector<PropertyMap>());
            emit(m_ui_callbacks->on_bookmarks_changed, PropertyMap());
        }
        emit(m_ui_callbacks->on_hotkey_profiles_changed);
        emit(m_ui_callbacks->on_account_status_changed, s);
    }
    // After a logout the host reloads its hotkeys, and the updater is asked to send empty badges
    // and an empty avatar.
    if (s == 0 && m_mycorvelant) {
        emit(m_mycorvelant->host().reload_hotkeys);
        with_updater(m_mycorvelant, [](MyCorvelant::Server_Updater& updater, const std::vector<std::uint64_t>& ids) {
            updater.refresh_account_data(ids, MyCorvelant::Server_Updater::kSendEmptyBadges |
                                                  MyCorvelant::Server_Updater::kSendEmptyAvatar);
        });
    }
    // Stored before the waiting logins are answered: finish_login ends by reporting
    // m_account_status and would otherwise pass on the former state.
    m_account_status.store(s);
    emit(m_ui_callbacks->on_account_status_changed, s);
    // A settled status answers the logins whose results came while it was connecting, also when
    // no further result follows.
    if (s == 0 || s == 2 || s == 4) answer_deferred_logins(s);
}

void MyCorvelant::Account::logout(Code_Answer answer) {
    m_sync->logout();
    // A logout drops the verdict of a new account still on its way: the page is told it was not made.
    if (Code_Answer waiting = take_create_answer())
        waiting(static_cast<std::uint32_t>(acc::Account_Error::not_initialized));
    // The page gets 0 at once; the change of state itself reaches it later through
    // on_status_changed.
    emit(answer, 0u);
}

// The verdict, a logout and a refused request all fetch the answer here. The first one gets it and
// the others get an empty function, so the page is answered once.
MyCorvelant::Account::Code_Answer MyCorvelant::Account::take_create_answer() {
    std::lock_guard<std::mutex> guard(m_state_mutex);
    return std::exchange(m_create_answer, nullptr);
}

void MyCorvelant::Account::get_mycv_account_state(Code_Answer answer) {
    // Asks the facade directly, so the value can differ from m_account_status until the next
    // status event is handled.
    emit(answer, static_cast<std::uint32_t>(m_sync->account_status()));
}

bool MyCorvelant::Account::is_logged_in() { return m_sync->is_logged_in(); }

// ---- account facts

void MyCorvelant::Account::get_account_email(Text_Answer answer) { emit(answer, m_sync->get_email()); }

void MyCorvelant::Account::get_account_username(Text_Answer answer) { emit(answer, m_sync->get_user_name()); }

void MyCorvelant::Account::get_account_mycv_id(Text_Answer answer) {
    const std::string bytes = m_sync->get_mycorvelant_id_bytes();
    // The id is raw bytes and may hold zeros or invalid text, so the page gets it as base64.
    emit(answer, corvenative_crypto::base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void MyCorvelant::Account::get_account_permissions(Texts_Answer answer) { emit(answer, m_sync->get_permissions()); }

void MyCorvelant::Account::validate_password(const std::string& password, Code_Answer answer) {
    emit(answer, static_cast<std::uint32_t>(m_sync->validate_password(password)));
}

void MyCorvelant::Account::create_account(const std::string& a, const std::string& b, const std::string& c,
                                          Code_Answer answer) {
    // Counts bytes, not characters: 7 bytes are answered with 7 at once, 8 go on. It stands before
    // the exchange below, so a refused call does not disturb a request that is still waiting.
    if (c.size() < 8) return emit(answer, 7u);
    // The service's verdict comes as a management result without a payload. A request still waiting
    // for one (its verdict lost with a shutdown of the service's client) is answered as superseded:
    // it never holds a later one up.
    auto reply = answer_once(std::move(answer));
    Code_Answer superseded;
    {
        std::lock_guard<std::mutex> guard(m_state_mutex);
        superseded = std::exchange(m_create_answer, reply);
    }
    if (superseded) superseded(static_cast<std::uint32_t>(acc::Account_Error::in_process));
    // The answer is in place before the request goes out, because the verdict may come on another
    // thread before this call returns. Mind the order of the arguments: c goes second and b third.
    const acc::Account_Error sent = m_sync->create_account(a, c, b);
    if (sent == acc::Account_Error::no_error) return;
    // Fetched again instead of calling reply, since a logout may have answered in the meantime.
    if (Code_Answer waiting = take_create_answer()) waiting(static_cast<std::uint32_t>(sent));
}

// ---- password and user name

void MyCorvelant::Account::change_password(const std::string& current, const std::string& next,
                                           Two_Codes_Answer answer) {
    // The page gets two codes: the verdict on the new password and the outcome of the change. A
    // wrong current password gives 0 and kWrongPassword, before the new one is looked at.
    if (!m_sync->check_password(current)) return emit(answer, 0u, kWrongPassword);
    const auto verdict = static_cast<std::uint32_t>(m_sync->validate_password(next));
    // These three verdicts end the request here; a verdict of 5 is answered as 5 and kDone, and
    // nothing is sent. Other verdicts go on and are repeated beside the outcome.
    if (verdict == 1 || verdict == 5 || verdict == 7) return emit(answer, verdict, kDone);
    auto reply = answer_once(std::move(answer));
    auto payload = Payload::make<1>(
        Payload::Management_Answer([reply, verdict](acc::Management_Error code) { reply(verdict, number(code)); }));
    // A change that did not start brings no result event, so the page is answered here.
    if (!m_sync->change_password(current, next, payload)) reply(verdict, kPasswordChangeNotStarted);
}

void MyCorvelant::Account::change_username(const std::string& password, const std::string& name, Code_Answer answer) {
    if (!m_sync->check_password(password)) return emit(answer, kWrongPassword);
    if (m_sync->validate_username(name) != acc::Validation_Error::valid) return emit(answer, kInvalidUserName);
    // Read before the change, because afterwards the facade gives the new name and the old default
    // nickname could no longer be built.
    const std::string old_name = m_sync->get_user_name();
    auto reply = answer_once(std::move(answer));
    auto payload = Payload::make<1>(Payload::Management_Answer([this, reply, old_name](acc::Management_Error code) {
        // Runs whatever the code is: if the name did not change, the two nicknames are equal and
        // the function returns at once.
        rename_default_nicknames(old_name);
        reply(number(code));
    }));
    if (!m_sync->change_username(name, payload)) reply(kRequestNotMade);
}

// Renames only identities that still carry the default nickname made from the old user name; one
// that the user chose differs from it and is kept.
void MyCorvelant::Account::rename_default_nicknames(const std::string& old_name) {
    const std::string new_nickname = Default_Items::make_nickname(m_sync->get_user_name());
    const std::string old_nickname = Default_Items::make_nickname(old_name);
    if (new_nickname == old_nickname) return;
    const bool paused = m_sync->pause_sync();
    for (auto identity : m_sync->get_identities()) {
        if (identity.nickname != old_nickname) continue;
        identity.nickname = new_nickname;
        (void)m_sync->update_identity(identity);
    }
    // Resumes only if pause_sync returned true above, so that a pause not made here is left in
    // place.
    if (paused) (void)m_sync->resume_sync();
}

// A result without a payload is the verdict on create_account; one with a payload belongs to the
// request that made it and goes to its function in slot 1.
void MyCorvelant::Account::on_management_result(acc::Management_Error result, const acc::Payload_Ptr& payload) {
    if (!payload) {
        const Code_Answer created = take_create_answer();
        constexpr std::int32_t kAccountCreated = 2;
        const auto code = static_cast<std::int32_t>(result);
        // Code 2 is answered as 0 and any other as kVerdict plus the code, so 3 becomes kVerdict +
        // 3. A verdict nobody waits for is dropped.
        if (created) created(code == kAccountCreated ? 0u : kVerdict + static_cast<std::uint32_t>(code));
        return;
    }
    const auto* f = payload->get<1>();
    if (f == nullptr) {
        app_log(spdlog::level::err, "failed to call management callback");
        return;
    }
    (*f)(result);
}

// ---- backup keys

void MyCorvelant::Account::request_new_backup_key(const std::string& password, Code_Text_Answer answer) {
    auto reply = answer_once(std::move(answer));
    auto payload = Payload::make<2>(Payload::Key_Answer(
        [reply](acc::Management_Error code, const std::string& key) { reply(number(code), key); }));
    const std::int32_t sent = m_sync->request_new_backup_key(password, payload);
    // Any value but kDone means that no key will follow, so the page gets that value with an empty
    // key.
    if (sent != static_cast<std::int32_t>(kDone)) reply(static_cast<std::uint32_t>(sent), std::string());
}

// Three cases. Without a key there is nothing to store, and only the asking page is told. A key
// without a payload is put aside for the next finish_login or start_item_fallback. A key with a
// payload is delivered now if the account is logged in, otherwise by finish_login.
void MyCorvelant::Account::on_new_backup_key(acc::Management_Error result, const std::string& key,
                                             const acc::Payload_Ptr& payload) {
    if (key.empty()) {
        // A refused request comes back without a key; the page that asked still hears of it.
        if (payload) {
            if (const auto* f = payload->get<2>()) (*f)(result, std::string());
        }
        return;
    }
    if (!payload) {
        std::unique_lock<std::shared_mutex> guard(m_waiting_backup_key_lock);
        // Room for one key: a later one replaces a key that nobody has fetched yet.
        m_waiting_backup_key = key;
        return;
    }
    // Holds the payload itself, so the page's answer stays alive however long the login takes.
    auto delivery = [this, payload, result, key] { deliver_backup_key(payload, result, key); };
    if (m_sync->is_logged_in()) return delivery();
    std::lock_guard<std::mutex> guard(m_state_mutex);
    m_pending_key_deliveries.push_back(std::move(delivery));
}

void MyCorvelant::Account::deliver_backup_key(const acc::Payload_Ptr& payload, acc::Management_Error result,
                                              const std::string& key) {
    // Kept before it is answered: the page that hears of a key may end the program at once.
    store_backup_key(key);
    if (const auto* f = payload->get<2>())
        (*f)(result, key);
    else
        app_log(spdlog::level::err, "failed to call request new backup key callback");
}

// Keeps the key in encrypted form together with a check value, by which request_stored_backup_key
// can later tell whether it got the right key back. Both are made with the current account, which
// is why a key that comes before the login has to wait.
void MyCorvelant::Account::store_backup_key(const std::string& key) {
    const std::string check = m_sync->backup_key_check_value(key);
    const std::string sealed = m_sync->backup_key_encrypt(key);
    // Without the account's key material nothing useful can be kept; an older stored key stays.
    if (check.empty() || sealed.empty()) {
        app_log(spdlog::level::err, "failed to store the recovery key: no account key");
        return;
    }
    // A key that cannot be kept lives for this run only (the store logs it and removes the file
    // of the key it replaces): the page is told, so that the user writes it down now.
    std::string failure;
    // The save can fail by its return value or by an exception; both end as one text for the page.
    try {
        if (!m_recovery_key_store.save(check + " " + sealed))
            failure = "the recovery key file could not be written (the disk may be full or read-only)";
    } catch (const std::exception& e) {
        failure = std::string("the recovery key file could not be written: ") + e.what();
    }
    {
        std::lock_guard<std::mutex> guard(m_key_not_saved_mutex);
        // Also assigned after a successful save, when the text is empty, and so clears an earlier
        // failure.
        m_key_not_saved = failure;
    }
    if (failure.empty()) return;
    app_log(spdlog::level::err, "failed to store the recovery key: {}; it is not offered at the next start", failure);
    // Called after the mutex is released, so the callback may itself ask recovery_key_not_saved.
    if (m_ui_callbacks && m_ui_callbacks->on_recovery_key_not_saved) m_ui_callbacks->on_recovery_key_not_saved(failure);
}

// Empty when the last save worked, when none was tried and after the stored key was deleted. A try
// that ended for want of the account key leaves the former text.
std::string MyCorvelant::Account::recovery_key_not_saved() const {
    std::lock_guard<std::mutex> guard(m_key_not_saved_mutex);
    return m_key_not_saved;
}

// The exclusive lock is needed because reading also empties the place: a key is handed out once.
std::string MyCorvelant::Account::take_waiting_backup_key() {
    std::unique_lock<std::shared_mutex> guard(m_waiting_backup_key_lock);
    return std::exchange(m_waiting_backup_key, std::string());
}

// The stored text is the check value, a space and the encrypted key. The key is answered only if
// it decrypts and its newly made check value equals the stored one, so a damaged file or another
// account's key gives an empty text. With nothing stored the split gives one part and the answer
// is empty too.
void MyCorvelant::Account::request_stored_backup_key(Text_Answer answer) {
    const std::vector<std::string> parts = split_at_spaces(m_recovery_key_store.get_key());
    if (parts.size() == 2) {
        const std::string key = m_sync->backup_key_decrypt(parts[1]);
        if (!key.empty() && m_sync->backup_key_check_value(key) == parts[0]) return emit(answer, key);
    }
    emit(answer, std::string());
}

// Also forgets the save failure, which was about a key that is no longer wanted. A file that
// cannot be removed is logged, and the caller is not told.
void MyCorvelant::Account::delete_stored_backup_key() {
    {
        std::lock_guard<std::mutex> guard(m_key_not_saved_mutex);
        m_key_not_saved.clear();
    }
    try {
        m_recovery_key_store.remove();
    } catch (const std::exception& e) {
        app_log(spdlog::level::err, "failed to delete the stored recovery key: {}", e.what());
    }
}

void MyCorvelant::Account::use_backup_key(const std::string& key, Code_Answer answer) {
    auto reply = answer_once(std::move(answer));
    auto payload =
        Payload::make<1>(Payload::Management_Answer([reply](acc::Management_Error code) { reply(number(code)); }));
    // Lets the facade answer with a bare number when no result event will bring the payload back.
    // It calls the same function as the event would, so answer_once covers both.
    const auto fallback = [payload](std::int32_t code) {
        if (const auto* f = payload->get<1>())
            (*f)(static_cast<acc::Management_Error>(code));
        else
            app_log(spdlog::level::err, "failed to call sync use backup key callback");
    };
    m_sync->use_backup_key(key, payload, fallback);
}

// The fallback may bring a new backup key by an event without a payload. The answer fetches that
// key, stores it and only then passes it on with the code; the text is empty if none came.
void MyCorvelant::Account::start_item_fallback(Code_Text_Answer answer) {
    auto reply = answer_once(std::move(answer));
    auto payload = Payload::make<1>(Payload::Management_Answer([this, reply](acc::Management_Error code) {
        const std::string key = take_waiting_backup_key();
        if (!key.empty()) store_backup_key(key);
        reply(number(code), key);
    }));
    m_sync->force_item_fallback(payload);
}

// ---- client update

void MyCorvelant::Account::on_client_update_request(acc::Client_Update_Request request) {
    // Only 0 and 1 have a log line; every value, known or not, goes on to the page.
    const auto value = static_cast<std::int32_t>(request);
    if (value == 0) app_log(spdlog::level::debug, "Sync request to update the client");
    if (value == 1) app_log(spdlog::level::debug, "Sync requires to update the client");
    emit(m_ui_callbacks->on_mycv_update, value);
}

}  // namespace com::corvelant::client::ui
