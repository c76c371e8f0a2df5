#include "messenger_peer/messenger_peer.h"

#include <grpcpp/alarm.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "contact_lookup.pb.h"
#include "incoming.pb.h"
#include "key_update.pb.h"
#include "login.pb.h"
#include "messages.pb.h"
#include "messenger_peer/chats_model.h"
#include "messenger_peer/contacts_model.h"
#include "messenger_peer/file_store.h"
#include "messenger_peer/presence_model.h"
#include "outgoing.pb.h"
#include "push_peer/push_peer.h"
#include "snapshot/snapshot_proto.h"
#include "user.pb.h"
#include "user_notification.pb.h"

namespace messenger_peer {

namespace api = com::corvelant::messenger::api;

namespace {

// What the peer does with one call once its request is read.
struct Answer {
    grpc::Status status;
    std::string reply;  // serialized reply message when the status is OK
    // Zero sends the answer at once; a positive value goes through the call's alarm first.
    std::chrono::milliseconds delay{0};
    // No finish is started for such a call, so it stays open until the client gives up or the
    // server is shut down.
    bool silent = false;  // no answer at all (dropped request or reply)
};

// What is kept per user name. Inboxes are not here but keyed by identity, so messages can be filed
// for an identity that no account owns.
struct Account_State {
    Account account;
    std::vector<std::string> push_tokens;
    // An empty container counts as not set: getPrivateData answers NOT_FOUND for it.
    api::PrivateDataContainer private_data;
    std::map<std::string, std::string> published_keys;  // identity -> serialized keys
};

// Holds the very message getInboxUpdates sends, so a stored entry is copied into the reply as it
// is.
struct Inbox_Entry {
    api::InboxUpdate update;
};

// The values are indexes into Call::tags, so a new kind needs a longer array there and a longer
// loop in new_call.
enum Tag_Kind { kRequested = 0, kRead = 1, kFinished = 2, kDone = 3, kAlarm = 4 };

}  // namespace

// `lock` guards the model state and engine_lock the calls and the completion queue. serve lets go
// of engine_lock before handle takes `lock`, so neither is waited for while the other is held.
struct Peer::Impl final : Model_Host {
    // ---- state (guarded by lock) ----
    mutable std::mutex lock;
    // Signalled by record for each call it notes; wait_for_calls sleeps on it.
    mutable std::condition_variable changed;
    std::map<std::string, Account_State> accounts;              // by user name
    std::map<std::string, std::string> identity_owner;          // identity -> user name
    std::map<std::string, std::pair<int, std::string>> lookups;  // name -> {result, datacenter}
    std::map<std::string, std::string> tokens;                  // token -> user name
    std::map<std::string, std::vector<Inbox_Entry>> inboxes;    // identity -> entries
    // The key is the message id, a newline and the recipient's identity. A message to two
    // recipients has two entries, so a resend is recognised for each recipient on its own.
    std::map<std::string, int64_t> message_timestamps;          // message id -> timestamp
    std::map<std::string, std::string> message_authors;         // message id -> sending identity
    std::string system_name;
    System_Sealer system_sealer;
    // Numbers both the nonce and the message id of system messages. It is part of the snapshot, so
    // a restored back end goes on with fresh ids.
    uint64_t next_system_message = 1;
    // Payloads handed to the push peer per push token, oldest first, at most history_limit of
    // them.
    std::map<std::string, std::vector<std::string>> sent_notices;
    std::map<std::string, Fault> faults;
    Random_Faults random_faults;
    // Kept apart from `random` and reseeded by set_random_faults, so shuffling a page does not
    // shift which calls fail.
    std::mt19937 fault_random{1};
    std::set<std::string> invalid_devices;  // device guids updateDeviceValidity calls invalid
    bool empty_push_tokens = false;
    std::vector<Call_Record> records;
    Login_Script login_script;
    // Read by the push peer's refusal check without the state lock.
    std::atomic<bool> disconnected{false};
    // Set by a fault's disconnect_for. Nothing resets it when the window ends; the clock simply
    // moves past it.
    std::atomic<int64_t> window_end_ns{0};  // on `clock`; 0: no window
    std::mutex clock_lock;                  // a leaf lock: nothing is called under it
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
    std::map<std::string, std::vector<std::string>> held_notices;  // per push token, by a reorder switch
    // In milliseconds: the latest value next_timestamp gave out.
    int64_t last_timestamp = 0;
    // Shared by login, reserveAccount and issue_token, so their numbers have gaps when seen one by
    // one.
    uint64_t next_token = 1;
    // Follows the counter in every token of a restored back end: a token of an earlier run, whose
    // counter a later run may reach again, never names an account of the later one.
    std::string token_salt;
    // SIZE_MAX means that nothing is dropped.
    size_t history_limit = SIZE_MAX;
    // Rises once per handled call, also when the call was refused or changed nothing.
    std::atomic<uint64_t> generation{0};
    std::mt19937 random;

    // Its refusal check reads `disconnected`, the window and the clock. Members are destroyed in
    // reverse order, so standing below them it goes first.
    cvtest::push::Push_Peer push;
    Contacts_Model contacts{*this};
    // Built with `contacts`, which therefore has to stay declared above it.
    Presence_Model presences{*this, contacts};
    Chats_Model chats{*this};
    File_Store files{*this};

    // ---- engine ----
    struct Call;
    // Its address is what the completion queue hands back. It lives inside its Call, so a Call may
    // not be deleted while an operation of its own is still out.
    struct Tag {
        Call* call;
        Tag_Kind kind;
    };
    // One RPC from waiting for a client to its end. serve deletes it once it was matched, its
    // kDone has come and no other operation is out.
    struct Call {
        grpc::GenericServerContext context;
        // Takes the address of `context`, which has to be declared before it.
        grpc::GenericServerAsyncReaderWriter stream{&context};
        grpc::ByteBuffer request;
        grpc::Alarm alarm;
        Tag tags[5];
        // Operations started whose tag has not come back yet. kDone is not counted; `done` stands
        // for it.
        int ops = 0;
        // Tells a call bound to a client from the one still waiting. gRPC does not deliver kDone
        // for a call that never started, so the two end differently.
        bool matched = false;
        bool done = false;
        Answer answer;
    };

    // The server uses the service and the queue, so both are declared before it and outlive it.
    grpc::AsyncGenericService service;
    std::unique_ptr<grpc::ServerCompletionQueue> cq;
    std::unique_ptr<grpc::Server> server;
    std::thread thread;
    std::mutex engine_lock;
    // Holds each Call from new_call until serve deletes it. Once it is empty and the server is
    // down, the queue can be shut.
    std::set<Call*> live;
    bool stopping = false;
    // The queue may be shut only once, and both stop_server and serve can be the one to do it.
    bool queue_shut = false;
    bool server_down = false;
    int port = 0;

    explicit Impl(uint32_t seed) : random(seed) {
        // Must not take `lock`: deliver and close_push_streams call into the push peer while
        // holding it.
        push.set_refusal([this] { return disconnected.load() || in_window(); });
    }

    int64_t now_ns() {
        std::lock_guard<std::mutex> guard(clock_lock);
        // The clock function runs under clock_lock, so it must not call set_clock, which takes the
        // same mutex.
        return std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch()).count();
    }
    bool in_window() {
        // The end is exclusive: with an end of 2,500 ns, a clock at 2,499 is inside the window and
        // at 2,500 outside. Zero is tested apart, so that without a window the clock is not asked.
        const int64_t end = window_end_ns.load();
        return end != 0 && now_ns() < end;
    }
    // Under `lock`. Streams end under it too: the push peer never waits for this peer's lock.
    void close_push_streams() {
        // One token can have several open streams, hence the loop until end_stream finds none.
        // Callers set the flag or the window first, so a client that reconnects at once is turned
        // away.
        for (auto& [name, state] : accounts)
            for (const std::string& token : state.push_tokens)
                while (push.end_stream(token, cvtest::push::End::unavailable)) {
                }
    }

    // ---- what the models see ----
    std::string owner_of(const std::string& identity) const override {
        // This and the lookups below expect the caller to hold `lock` and must not take it, as the
        // mutex is not recursive. An identity without an owner gives an empty string.
        auto found = identity_owner.find(identity);
        return found == identity_owner.end() ? std::string() : found->second;
    }
    // In the order the account lists them; empty for an unknown user.
    std::vector<std::string> identities_of(const std::string& username) const override {
        std::vector<std::string> out;
        auto found = accounts.find(username);
        if (found != accounts.end())
            for (const Identity& identity : found->second.account.identities) out.push_back(identity.identity);
        return out;
    }
    // Goes through the owner, so an identity that no account owns has an empty alias even if it
    // was listed once.
    std::string alias_of(const std::string& identity) const override {
        auto found = accounts.find(owner_of(identity));
        if (found != accounts.end())
            for (const Identity& i : found->second.account.identities)
                if (i.identity == identity) return i.alias;
        return {};
    }
    // Identities without an alias hold an empty one, so an empty search must match nothing instead
    // of the first of them. If two accounts share an alias, the one whose user name sorts first
    // wins.
    std::string identity_by_alias(const std::string& alias) const override {
        for (const auto& [name, state] : accounts)
            for (const Identity& i : state.account.identities)
                if (!alias.empty() && i.alias == alias) return i.identity;
        return {};
    }
    std::string datacenter_of(const std::string& username) const override {
        auto found = accounts.find(username);
        return found == accounts.end() ? std::string() : found->second.account.datacenter;
    }

    void start_server(const std::optional<Tls>& tls) {
        grpc::ServerBuilder builder;
        std::shared_ptr<grpc::ServerCredentials> credentials;
        if (tls) {
            grpc::SslServerCredentialsOptions options;
            options.pem_key_cert_pairs.push_back({tls->key_pem, tls->cert_pem});
            credentials = grpc::SslServerCredentials(options);
        } else {
            credentials = grpc::InsecureServerCredentials();
        }
        // Port 0 lets the system pick a free port. gRPC writes the number into `port` when
        // BuildAndStart runs, so it is known only after that.
        builder.AddListeningPort("127.0.0.1:0", credentials, &port);
        builder.RegisterAsyncGenericService(&service);
        cq = builder.AddCompletionQueue();
        server = builder.BuildAndStart();
        {
            // Before the thread: a peer destroyed at once must not ask after its shutdown.
            std::lock_guard<std::mutex> guard(engine_lock);
            new_call();
        }
        // Started last, since serve reads `cq` from its first step.
        thread = std::thread([this] { serve(); });
    }

    // The order is fixed: forbid new operations, cancel alarms, shut the server, then the queue,
    // then join. gRPC requires the server to be shut before its completion queue.
    void stop_server() {
        {
            std::lock_guard<std::mutex> guard(engine_lock);
            stopping = true;
            // Brings a pending alarm back at once with ok false, so a call with a long delay does
            // not hold up the stop. Cancelling an alarm that was not set does nothing.
            for (Call* call : live) call->alarm.Cancel();
        }
        // A deadline of now cancels the running calls, which makes gRPC deliver their kDone tags.
        // It is called without engine_lock, which serve needs to handle what comes back meanwhile.
        server->Shutdown(std::chrono::system_clock::now());
        {
            // The queue may only go down after the server; whoever sees the last call gone
            // after that shuts it.
            std::lock_guard<std::mutex> guard(engine_lock);
            server_down = true;
            // If calls are still live here, serve shuts the queue after deleting the last of them.
            if (live.empty() && !queue_shut) {
                queue_shut = true;
                cq->Shutdown();
            }
        }
        // Returns once Next reports the queue shut and drained, which ends the loop in serve.
        thread.join();
    }

    // Expects engine_lock to be held. Posts one call for the next client; serve posts another each
    // time one is matched.
    Call* new_call() {
        auto* call = new Call;
        for (int i = 0; i < 5; ++i) call->tags[i] = Tag{call, static_cast<Tag_Kind>(i)};
        // gRPC requires this before the call starts, so it has to precede RequestCall.
        call->context.AsyncNotifyWhenDone(&call->tags[kDone]);
        // Counts the kRequested tag that RequestCall below will bring back.
        call->ops = 1;
        live.insert(call);
        service.RequestCall(&call->context, &call->stream, cq.get(), cq.get(), &call->tags[kRequested]);
        return call;
    }

    // Expects engine_lock to be held and `stopping` to be false. Both branches start exactly one
    // operation, which comes back as kFinished.
    void send_answer(Call* call) {
        call->ops++;
        if (call->answer.status.ok()) {
            grpc::Slice slice(call->answer.reply);
            grpc::ByteBuffer buffer(&slice, 1);
            // Message and status go out as one operation, so the single tag covers both. An error
            // status carries no message and takes the other branch.
            call->stream.WriteAndFinish(buffer, grpc::WriteOptions(), call->answer.status,
                                        &call->tags[kFinished]);
        } else {
            call->stream.Finish(call->answer.status, &call->tags[kFinished]);
        }
    }

    // Operations are started only under engine_lock and never once stopping, and the queue is
    // shut under the same lock after the server, so no operation can race the shutdown.
    void serve() {
        void* got = nullptr;
        bool ok = false;
        // Next gives false only when the queue is shut and empty, so each started operation is
        // seen here before the thread ends.
        while (cq->Next(&got, &ok)) {
            auto* tag = static_cast<Tag*>(got);
            Call* call = tag->call;
            std::unique_lock<std::mutex> guard(engine_lock);
            switch (tag->kind) {
            case kRequested:
                call->ops--;
                // The server was shut before a client took this call. No kDone will follow, so the
                // call is deleted here and not by the check below.
                if (!ok) {
                    live.erase(call);
                    delete call;
                    // Keeps the check after the switch from reading the deleted call.
                    call = nullptr;
                    break;
                }
                call->matched = true;
                // A matched call serves one client only, so the next one needs a new call posted
                // for it.
                if (!stopping) new_call();
                call->ops++;
                call->stream.Read(&call->request, &call->tags[kRead]);
                break;
            case kRead: {
                call->ops--;
                // ok is false when the client went without sending a message. Nothing more is
                // started, and the call is deleted when its kDone is in.
                if (!ok || stopping) break;
                std::string method = call->context.method();
                std::string authorization;
                auto found = call->context.client_metadata().find("authorization");
                if (found != call->context.client_metadata().end())
                    authorization.assign(found->second.data(), found->second.size());
                std::vector<grpc::Slice> slices;
                std::string body;
                // A larger request can arrive in several slices, which are joined here. If Dump
                // fails, the body stays empty.
                if (call->request.Dump(&slices).ok())
                    for (auto& s : slices) body.append(reinterpret_cast<const char*>(s.begin()), s.size());
                // handle takes `lock`, so engine_lock is released first. The call cannot vanish
                // meanwhile, as calls are deleted only on this thread.
                guard.unlock();
                // Keeps what follows the last slash: "/a.B/login" has it at index 4, so the name
                // starts at 5 and is "login". Without a slash, rfind gives npos, npos + 1 wraps to
                // 0 and the whole text is used.
                Answer answer = handle(method.substr(method.rfind('/') + 1), authorization, body);
                // Raised after handle, so whoever sees the new number also finds what the call
                // changed.
                generation.fetch_add(1);
                guard.lock();
                call->answer = std::move(answer);
                // `stopping` has to be looked at again, as it may have been set while engine_lock
                // was released. A silent call has no operation out and just waits for its kDone.
                if (call->answer.silent || stopping) break;
                if (call->answer.delay.count() > 0) {
                    call->ops++;
                    // The delay is waited out in the queue and not by sleeping, so this thread
                    // goes on serving other calls.
                    call->alarm.Set(cq.get(), std::chrono::system_clock::now() + call->answer.delay,
                                    &call->tags[kAlarm]);
                } else {
                    send_answer(call);
                }
                break;
            }
            case kAlarm:
                call->ops--;
                // ok is false when stop_server cancelled the alarm; then no answer is sent.
                if (ok && !stopping) send_answer(call);
                break;
            // Whether the answer reached the client makes no difference, so ok is not looked at.
            case kFinished:
                call->ops--;
                break;
            case kDone:
                call->done = true;
                break;
            }
            // kDone can come before or after the last operation, as when a client cancels during a
            // delay. Whichever event is last meets all the conditions and deletes the call, which
            // is not touched after that.
            if (call && call->matched && call->done && call->ops == 0) {
                live.erase(call);
                delete call;
            }
            // The counterpart of the check in stop_server, for the case that calls were still live
            // there.
            if (server_down && live.empty() && !queue_shut) {
                queue_shut = true;
                cq->Shutdown();
            }
        }
    }

    // ---- behaviour ----
    void record(const std::string& method, const std::string& authorization, const char* outcome) {
        records.push_back(Call_Record{method, authorization, outcome, 0, current_body});
        // The newest record stays: the login's version is written into it after this.
        if (records.size() > std::max<size_t>(history_limit, 1)) records.erase(records.begin());
        // Wakes wait_for_calls, which then counts again.
        changed.notify_all();
    }
    // The body of the call being handled, for its record.
    std::string current_body;

    // Milliseconds since the epoch, strictly rising even if the system clock stands still or steps
    // back. With 1000 given out last, a clock at 1000 gives 1001, and a clock at 990 after that
    // gives 1002.
    int64_t next_timestamp() override {
        int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        last_timestamp = std::max(now, last_timestamp + 1);
        return last_timestamp;
    }

    // Empty for an id that was not sent here from one of the sender's own identities.
    std::string author_of(const std::string& message_id) const override {
        auto found = message_authors.find(message_id);
        return found == message_authors.end() ? std::string() : found->second;
    }
    // A name alone is not enough: without a sealer there is no system identity.
    std::string system_identity() const override { return system_sealer ? system_name : std::string(); }
    // Seals `content` for the given keys and files it in the inbox of the recipient its envelope
    // names. Without a sealer nothing happens.
    void send_system_message(api::MessageContent content, const std::vector<std::string>& recipient_keys,
                             const Fault& fault) override {
        if (!system_sealer) return;
        const uint64_t n = next_system_message++;
        // Unique per message, as a sender's random nonce would be.
        std::string nonce = "system-nonce-" + std::to_string(n);
        // Brings the nonce to 32 bytes: "system-nonce-7" has 14 characters and gets 18 dots.
        nonce.resize(16 + 16, '.');
        // Set before serialising, so that the sealed bytes contain it. `content` is taken by value
        // for this reason.
        content.set_envelope_nonce(nonce);
        const std::string sealed = system_sealer(content.SerializeAsString(), recipient_keys);
        // An empty result files nothing and notifies nobody, but its number stays used.
        if (sealed.empty()) return;
        file_entry(content.envelope().to().identity(), "system-" + std::to_string(n), sealed, next_timestamp(), fault);
    }
    // Files one entry and sends MESSAGE to the recipient's account.
    void file_entry(const std::string& identity, const std::string& message_id, const std::string& sealed,
                    int64_t timestamp, const Fault& fault) {
        // The entry is filed even when nobody owns the identity; only the notice is left out then.
        auto& inbox = inboxes[identity];
        Inbox_Entry entry;
        entry.update.mutable_id()->set_message_id(message_id);
        entry.update.set_content(sealed);
        entry.update.set_timestamp(timestamp);
        entry.update.set_receive_state(api::NOT_RECEIVED);
        // The size before the entry is added, so the first one in an inbox has index 0.
        entry.update.set_index(static_cast<int32_t>(inbox.size()));
        inbox.push_back(entry);
        auto owner = identity_owner.find(identity);
        if (owner != identity_owner.end()) notify(owner->second, api::MESSAGE, fault);
    }

    void deliver(const std::string& token, const std::string& payload) {
        auto& sent = sent_notices[token];
        // With a limit of 0 nothing is noted, but the notice is still sent.
        if (history_limit > 0) sent.push_back(payload);
        // One notice is added at a time, so dropping one is enough: with a limit of 2, a and b
        // followed by c leave b and c.
        if (sent.size() > history_limit) sent.erase(sent.begin());
        push.send(token, payload);
    }

    // Expects `lock` to be held. The notice goes to every push token of the account, including
    // that of the device whose call caused it; an unknown user is passed over.
    void notify(const std::string& username, const api::NotifyPriority& notice, const Fault& fault) override {
        auto account = accounts.find(username);
        if (account == accounts.end()) return;
        const std::string payload = notice.SerializeAsString();
        for (const std::string& token : account->second.push_tokens) {
            for (int i = 0; i < (fault.duplicate ? 2 : 1); ++i) {
                // With both switches set, two copies are held back.
                if (fault.reorder) {
                    held_notices[token].push_back(payload);
                    continue;
                }
                deliver(token, payload);
                // What a reorder switch held back follows the first notice that overtook it.
                auto held = held_notices.find(token);
                // Held notices go out after the first one that overtakes them. If A was held and B
                // now comes twice, the token gets B, A, B: the list is erased after the first
                // round, so A is not sent again.
                if (held == held_notices.end()) continue;
                for (const std::string& late : held->second) deliver(token, late);
                held_notices.erase(held);
            }
        }
    }
    void notify(const std::string& username, int type, const Fault& fault) {
        api::NotifyPriority notice;
        notice.set_notify_type(static_cast<api::NotificationType>(type));
        notify(username, notice, fault);
    }
    void notify(const std::string& username, int type, bool twice) {
        Fault fault;
        fault.duplicate = twice;
        notify(username, type, fault);
    }

    static std::string error_free(const google::protobuf::Message& reply) {
        return reply.SerializeAsString();
    }

    // Reads the body as a sendMessage request whatever the method was. A body that does not read
    // carries none of the ids.
    static bool carries_message(const std::string& body, const std::vector<std::string>& ids) {
        api::SendMessageRequest request;
        if (!request.ParseFromString(body)) return false;
        for (const api::Message& message : request.message())
            if (std::find(ids.begin(), ids.end(), message.id().message_id()) != ids.end()) return true;
        return false;
    }

    // Ends early for a disconnect, a dropped request or a rejection, each with its own recorded
    // outcome. These come before apply, so such a call leaves accounts, inboxes and models as they
    // were.
    Answer handle(const std::string& method, const std::string& authorization, const std::string& body) {
        std::lock_guard<std::mutex> guard(lock);
        current_body = body;
        Answer answer;
        Fault fault;
        auto configured = faults.find(method);
        // A switch limited to certain messages passes over requests without them, and such a
        // request does not use up its count.
        if (configured != faults.end() && !configured->second.message_ids.empty() &&
            !carries_message(body, configured->second.message_ids))
            configured = faults.end();
        // A negative count applies without limit, a positive one is used up, and 0 is spent. With
        // times = 2 the next two matching calls are hit, and the entry then stays in the map
        // without effect.
        if (configured != faults.end() && configured->second.times != 0) {
            fault = configured->second;
            if (configured->second.times > 0) configured->second.times--;
        }
        if (randomly_faulty(method)) {
            // A draw is made only when the configured fault has not settled the matter already, so
            // the random sequence moves on only for real draws.
            fault.drop_request = fault.drop_request || draw(random_faults.drop_request_percent);
            fault.drop_reply = fault.drop_reply || draw(random_faults.drop_reply_percent);
        }
        // A window that is already open is not prolonged by further calls.
        if (fault.disconnect_for.count() > 0 && !in_window()) {
            // With the clock at 2 s and disconnect_for at 500 ms, calls are refused until the
            // clock reads 2.5 s.
            window_end_ns = now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(fault.disconnect_for).count();
            close_push_streams();
        }
        // Checked after the window is opened, so the call that opened it is itself answered
        // UNAVAILABLE.
        if (disconnected || in_window()) {
            record(method, authorization, "unavailable");
            answer.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "back end disconnected");
            return answer;
        }
        // The client sees the same silence as with drop_reply, but here the request has no effect.
        if (fault.drop_request) {
            record(method, authorization, "dropped_request");
            answer.silent = true;
            return answer;
        }
        // Set only now, so disconnected answers come without delay while a rejection still waits
        // for it.
        answer.delay = fault.delay;
        if (fault.reject_code != 0) {
            record(method, authorization, "rejected");
            answer.status = grpc::Status(static_cast<grpc::StatusCode>(fault.reject_code),
                                         fault.reject_message);
            return answer;
        }
        const char* outcome = "ok";
        // The change is made at once; a delay holds back the answer and not the effect.
        answer.status = apply(method, authorization, body, fault, answer.reply, outcome);
        // The request has taken effect and only its answer is lost, which leads a client to send
        // it again. An error status is still sent.
        if (fault.drop_reply && answer.status.ok()) {
            outcome = "dropped_reply";
            answer.silent = true;
        }
        record(method, authorization, outcome);
        if (method == "login") {
            api::LoginRequest request;
            // record keeps at least the newest entry whatever the limit, so back() is this login.
            if (request.ParseFromString(body)) records.back().client_version = request.clientminimalversion();
        }
        return answer;
    }

    // Under `lock`.
    bool randomly_faulty(const std::string& method) const {
        // An empty list means that every method is open to random faults.
        const auto& listed = random_faults.methods;
        return listed.empty() || std::find(listed.begin(), listed.end(), method) != listed.end();
    }
    bool draw(int percent) {
        // Returns without drawing, so a switch at 0 leaves the random sequence alone. Otherwise
        // the number is 0 to 99: with 25 percent, 0 to 24 hit, and 100 always hits.
        if (percent <= 0) return false;
        return std::uniform_int_distribution<int>(0, 99)(fault_random) < percent;
    }

    // The user name a bearer token names, or "" when it is missing, unknown or expired.
    std::string user_of(const std::string& authorization) const {
        static const std::string prefix = "Bearer ";
        // A header shorter than the prefix does not compare equal either, so the substr below
        // stays within the text.
        if (authorization.compare(0, prefix.size(), prefix) != 0) return {};
        auto found = tokens.find(authorization.substr(prefix.size()));
        return found == tokens.end() ? std::string() : found->second;
    }

    // Methods handled before the user check need no token; the rest do. `outcome` is what gets
    // recorded, and the caller's "ok" stands unless a branch changes it.
    grpc::Status apply(const std::string& method, const std::string& authorization,
                       const std::string& body, const Fault& fault, std::string& reply,
                       const char*& outcome) {
        if (method == "login") {
            api::LoginRequest request;
            if (!request.ParseFromString(body)) return {grpc::StatusCode::INVALID_ARGUMENT, "bad request"};
            // Comes before the password, so a client that is too old gets FAILED_PRECONDITION even
            // with wrong credentials.
            if (request.clientminimalversion() < login_script.client_minimal_version) {
                outcome = "precondition";
                return {grpc::StatusCode::FAILED_PRECONDITION, "client too old"};
            }
            auto account = accounts.find(request.username());
            // An unknown user and a wrong password give the same answer.
            if (account == accounts.end() ||
                account->second.account.password_hash != request.password_hash()) {
                outcome = "unauthenticated";
                return {grpc::StatusCode::UNAUTHENTICATED, "unknown user or password"};
            }
            // The argument of value_or is evaluated either way, so the counter rises even when the
            // script names the token.
            std::string token = login_script.token.value_or("tok-" + std::to_string(next_token++) + token_salt);
            // A scripted empty token is sent to the client but names nobody, so calls with it are
            // unauthenticated.
            if (!token.empty()) tokens[token] = request.username();
            api::LoginReply answer;
            answer.set_authentication_data(token);
            if (!login_script.omit_expiry) {
                // Seconds since the epoch, by default one hour ahead. The date is only told to the
                // client: user_of does not look at it, and a token works until expire_tokens.
                int64_t seconds = login_script.expire_seconds.value_or(
                    std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() +
                    3600);
                answer.mutable_expire_date()->set_seconds(seconds);
            }
            answer.mutable_server_information()->set_serverversion(login_script.server_version);
            answer.mutable_server_information()->set_clientminimalversion(
                login_script.client_minimal_version);
            reply = answer.SerializeAsString();
            return grpc::Status::OK;
        }
        if (method == "lookupIdentity" || method == "lookupUser") {
            std::string name;
            if (method == "lookupIdentity") {
                api::LookupContactRequest request;
                request.ParseFromString(body);
                name = request.request().name();
            } else {
                api::LookupUserRequest request;
                request.ParseFromString(body);
                name = request.request().username();
            }
            // Both lookups read the same table, filled by set_lookup. A name not in it gets result
            // 2 and an empty datacenter.
            auto found = lookups.find(name);
            int result = found == lookups.end() ? 2 : found->second.first;
            std::string datacenter = found == lookups.end() ? "" : found->second.second;
            if (method == "lookupIdentity") {
                api::LookupContactReply answer;
                answer.mutable_reply()->set_result(static_cast<api::ContactLookupResult>(result));
                answer.mutable_reply()->set_name(name);
                answer.mutable_reply()->set_datacenter(datacenter);
                reply = answer.SerializeAsString();
            } else {
                api::LookupUserReply answer;
                answer.mutable_reply()->set_result(static_cast<api::ContactLookupResult>(result));
                answer.mutable_reply()->set_datacenter(datacenter);
                reply = answer.SerializeAsString();
            }
            return grpc::Status::OK;
        }
        if (method == "reserveAccount") {
            api::ReserveAccountRequest request;
            request.ParseFromString(body);
            api::ReserveAccountReply answer;
            // Nothing is stored for a reservation, so asking twice for a free name succeeds twice
            // with different tokens.
            if (accounts.count(request.username())) {
                answer.set_result(api::RESERVE_ACCOUNT_RESULT_EXISTS);
            } else {
                answer.set_result(api::RESERVE_ACCOUNT_RESULT_RESERVED);
                answer.set_datacenter("dc1.test");
                answer.set_token("reserve-" + std::to_string(next_token++));
            }
            reply = answer.SerializeAsString();
            return grpc::Status::OK;
        }
        if (method == "lookupAnyDatacenter" || method == "createAccount") {
            // Modelled as empty answers; account creation is left to the tests' add_account.
            return grpc::Status::OK;
        }

        const std::string user = user_of(authorization);
        if (user.empty()) {
            outcome = "unauthenticated";
            return {grpc::StatusCode::UNAUTHENTICATED, "token missing or stale"};
        }
        // issue_token accepts any name, so the user may have no account yet; operator[] then
        // creates an empty one. References into the map stay good while notify and the models run.
        Account_State& state = accounts[user];

        if (method == "getIdentities") {
            api::GetIdentitiesReply answer;
            for (const Identity& identity : state.account.identities) {
                auto* entry = answer.add_identity_and_alias_list();
                entry->mutable_identity_id()->set_identity(identity.identity);
                entry->mutable_identity_id()->set_datacenter(state.account.datacenter);
                entry->set_alias(identity.alias);
            }
            reply = answer.SerializeAsString();
        } else if (method == "getPushToken") {
            api::DeviceId request;
            request.ParseFromString(body);
            // Made from the user and the device only, so a device asking again gets the same token
            // and is listed once.
            std::string token = "push-" + user + "-" + request.device_guid();
            if (std::find(state.push_tokens.begin(), state.push_tokens.end(), token) ==
                state.push_tokens.end())
                state.push_tokens.push_back(token);
            push.add_token(token);
            api::GetPushTokenReply answer;
            // The token is registered even when the reply leaves it out.
            if (!empty_push_tokens) answer.set_token(token);
            reply = answer.SerializeAsString();
        } else if (method == "updatePushMessageInfo") {
            api::UpdatePushMessageInfoRequest request;
            request.ParseFromString(body);
            if (!request.token().empty()) {
                state.push_tokens.push_back(request.token());
                push.add_token(request.token());
            }
        } else if (method == "getPrivateData") {
            // A container without any set field serialises to nothing, which is taken as none
            // stored.
            if (state.private_data.ByteSizeLong() == 0) {
                outcome = "not_found";
                return {grpc::StatusCode::NOT_FOUND, "no private data"};
            }
            reply = state.private_data.SerializeAsString();
        } else if (method == "setPrivateData") {
            api::SetPrivateDataRequest request;
            request.ParseFromString(body);
            // Kept as sent: the client names the new upload count (the stored one + 1).
            state.private_data = request.private_data();
            notify(user, api::PRIVATE_DATA, fault);
        } else if (method == "getPrivateDataUploadCount") {
            api::PrivateDataUploadCount answer;
            answer.set_upload_count(state.private_data.upload_count());
            reply = answer.SerializeAsString();
        } else if (method == "sendMessage") {
            api::SendMessageRequest request;
            request.ParseFromString(body);
            api::SendMessageReply answer;
            // Ends up as the timestamp of the last message in the request, or stays 0 if there was
            // none.
            int64_t timestamp = 0;
            // An account gets one round of notices per request, however many messages and
            // identities of its own are in it.
            std::set<std::string> notified;
            // Copies of one message share its timestamp; every message filed anew gets one of
            // its own, later than any entry filed before it, so a client fetching past its last
            // timestamp never skips it (a resent message keeps the one it was filed with).
            std::map<std::string, int64_t> request_timestamps;
            for (const api::Message& message : request.message()) {
                const std::string& id = message.id().message_id();
                auto seen = message_timestamps.find(id + "\n" + message.envelope().to().identity());
                // No second entry and no notice for a resend; the reply gives the timestamp of the
                // first filing.
                if (seen != message_timestamps.end()) {
                    timestamp = seen->second;  // a resent copy: filed once already
                    continue;
                }
                auto shared = request_timestamps.find(id);
                // Only messages filed in this request are shared from. If m1 was filed for A
                // earlier and now comes for A and B, B's copy gets a new timestamp, since A's was
                // skipped above.
                timestamp = shared != request_timestamps.end() ? shared->second : next_timestamp();
                request_timestamps[id] = timestamp;
                const std::string& from = message.envelope().from().identity();
                // Only an identity of the caller is noted as author, and emplace keeps the first
                // one if the id comes again.
                if (owner_of(from) == user) message_authors.emplace(id, from);
                message_timestamps[id + "\n" + message.envelope().to().identity()] = timestamp;
                auto& inbox = inboxes[message.envelope().to().identity()];
                const bool twice = fault.duplicate ||
                                   (randomly_faulty(method) && draw(random_faults.duplicate_entry_percent));
                // Both copies have the same message id and timestamp but consecutive indexes, so a
                // client can tell the repeat by its id.
                for (int i = 0; i < (twice ? 2 : 1); ++i) {
                    Inbox_Entry entry;
                    *entry.update.mutable_id() = message.id();
                    entry.update.set_content(message.content());
                    entry.update.set_timestamp(timestamp);
                    // Clients take only 1 to 3 here; a new entry is not yet received.
                    entry.update.set_receive_state(api::NOT_RECEIVED);
                    entry.update.set_index(static_cast<int32_t>(inbox.size()));
                    inbox.push_back(entry);
                }
                auto owner = identity_owner.find(message.envelope().to().identity());
                // Sent before the loop is through, but a client's fetch waits for `lock` and so
                // finds the later messages too.
                if (owner != identity_owner.end() && notified.insert(owner->second).second)
                    notify(owner->second, api::MESSAGE, fault);
            }
            // An empty request still gets a valid time in its reply.
            if (timestamp == 0) timestamp = next_timestamp();
            // Splits milliseconds: 1234567 becomes 1234 s and 567000000 ns.
            answer.mutable_timestamp()->set_seconds(timestamp / 1000);
            answer.mutable_timestamp()->set_nanos(static_cast<int32_t>(timestamp % 1000) * 1000000);
            reply = answer.SerializeAsString();
        } else if (method == "getInboxUpdates") {
            api::GetInboxUpatesRequest request;
            request.ParseFromString(body);
            api::GetInboxUpdatesReply answer;
            // Points into the inboxes. No entry is added before the reply is built, and operator[]
            // on the map moves no existing vector, so the pointers hold.
            std::vector<const Inbox_Entry*> page;
            for (const Identity& identity : state.account.identities)
                for (const Inbox_Entry& entry : inboxes[identity.identity])
                    if (entry.update.timestamp() > request.timestamp()) page.push_back(&entry);
            // Merges the inboxes of the caller's identities by time; entries with equal timestamps
            // keep the order in which they were gathered.
            std::stable_sort(page.begin(), page.end(), [](auto* a, auto* b) {
                return a->update.timestamp() < b->update.timestamp();
            });
            constexpr size_t kPage = 50;
            // Set before the page is cut. With 120 entries waiting, the reply holds 50 and says
            // there are more; always_more says so even on the last page.
            answer.set_have_more_updates(page.size() > kPage || fault.always_more);
            if (page.size() > kPage) page.resize(kPage);
            // Taken before the shuffle below, while the last entry is still the newest of the
            // page.
            if (!page.empty()) answer.set_last_timestamp(page.back()->update.timestamp());
            if (fault.reorder || (random_faults.reorder_pages && randomly_faulty(method)))
                std::shuffle(page.begin(), page.end(), random);
            for (auto* entry : page) *answer.add_updates() = entry->update;
            reply = answer.SerializeAsString();
        } else if (method == "updateDeviceValidity") {
            api::DeviceId request;
            request.ParseFromString(body);
            api::DeviceValidityInfoReply answer;
            // A device is valid unless set_device_valid listed it, so an unknown guid counts as
            // valid.
            answer.set_is_valid(invalid_devices.count(request.device_guid()) == 0);
            reply = answer.SerializeAsString();
        } else if (method == "updateUserKeys") {
            api::UpdatedUserKeys request;
            request.ParseFromString(body);
            for (const auto& entry : request.identity_keys()) {
                // New keys are added to those published before and do not replace them. For a
                // first upload `stored` is empty, which reads as a message without keys.
                auto& stored = state.published_keys[entry.id().identity()];
                api::UpdatedIdentityKeys merged;
                merged.ParseFromString(stored);
                *merged.mutable_id() = entry.id();
                for (const auto& key : entry.public_keys()) *merged.add_public_keys() = key;
                stored = merged.SerializeAsString();
            }
            // Every account that lists a changed identity as an accepted contact hears of it once.
            std::set<std::string> told;
            for (const auto& entry : request.identity_keys())
                for (const std::string& holder : contacts.accepted_by(entry.id().identity())) {
                    const std::string account = owner_of(holder);
                    // Leaves out the caller's own account; the set makes an account with several
                    // matching identities hear once.
                    if (!account.empty() && account != user) told.insert(account);
                }
            for (const std::string& account : told) notify(account, api::KEY_UPDATE, fault);
        } else if (method == "clearInbox") {
            // The inboxes stay in the map but empty, so the next entry filed has index 0 again.
            for (const Identity& identity : state.account.identities) inboxes[identity.identity].clear();
        } else if (method == "updateInboxReceiveStates") {
            api::UpdateInboxReceiveStatesRequest request;
            if (!request.ParseFromString(body)) {
                outcome = "refused";
                return {grpc::StatusCode::INVALID_ARGUMENT, "unreadable request"};
            }
            // A state only rises, and only in the caller's own inboxes.
            for (const api::ReceiveStateUpdate& update : request.updates())
                for (const Identity& identity : state.account.identities)
                    for (Inbox_Entry& entry : inboxes[identity.identity])
                        if (entry.update.id().message_id() == update.id().message_id() &&
                            update.new_receive_state() > entry.update.receive_state() &&
                            update.new_receive_state() <= api::READ)
                            entry.update.set_receive_state(update.new_receive_state());
        } else {
            // An empty optional means the model does not know the method and the next one is
            // asked; the first status returned settles the call.
            Model_Call call{user, body, fault, reply, outcome};
            if (auto status = contacts.apply(method, call)) return *status;
            if (auto status = chats.apply(method, call)) return *status;
            if (auto status = presences.apply(method, call)) return *status;
            if (auto status = files.apply(method, call)) return *status;
        }
        // Every other method: OK with a reply of default fields.
        return grpc::Status::OK;
    }
};

// The server takes calls as soon as the constructor returns, but a login succeeds only after
// add_account.
Peer::Peer(std::optional<Tls> tls, uint32_t seed) : impl_(std::make_shared<Impl>(seed)) {
    impl_->start_server(tls);
}

// The server thread works on Impl, so it has to be joined before Impl goes.
Peer::~Peer() { impl_->stop_server(); }

std::string Peer::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }
std::string Peer::push_address() const { return impl_->push.target(); }

void Peer::add_account(const Account& account) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // For a user already known only the account details are replaced; push tokens, private data
    // and published keys stay.
    impl_->accounts[account.username].account = account;
    for (const Identity& identity : account.identities)
        impl_->identity_owner[identity.identity] = account.username;
}

bool Peer::has_account(const std::string& username) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->accounts.count(username) > 0;
}

// Independent of add_account: a name is found by lookups only after it was entered here.
void Peer::set_lookup(const std::string& name, int result, const std::string& datacenter) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->lookups[name] = {result, datacenter};
}

void Peer::set_permission_stamp(int64_t stamp) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->chats.set_global_stamp(stamp);
}

void Peer::script_login(Login_Script script) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->login_script = std::move(script);
}

void Peer::set_fault(const std::string& method, Fault fault) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // Replaces the earlier switch for the method together with what was left of its count.
    impl_->faults[method] = fault;
}

void Peer::set_random_faults(Random_Faults faults) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // Starts the sequence anew, so the same seed and the same order of calls draw the same faults.
    impl_->fault_random.seed(faults.seed);
    impl_->random_faults = std::move(faults);
}

// Random faults, an open disconnect window and notices held back are not touched.
void Peer::clear_faults() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->faults.clear();
}

void Peer::set_disconnected(bool disconnected) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // Set before the streams are ended, so a client reconnecting at once is refused.
    impl_->disconnected = disconnected;
    if (disconnected) impl_->close_push_streams();
}

// Takes clock_lock and not `lock`, as the push peer's refusal check reads the clock without the
// state lock. The end of an open window is kept and compared with the new clock from then on.
void Peer::set_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
    std::lock_guard<std::mutex> guard(impl_->clock_lock);
    impl_->clock = std::move(clock);
}

// Sends what reorder switches held back, in the order it was held per token, without waiting for a
// later notice to overtake it.
void Peer::release_held_notices() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    for (auto& [token, held] : impl_->held_notices)
        for (const std::string& payload : held) impl_->deliver(token, payload);
    impl_->held_notices.clear();
}

void Peer::update_identities(const std::string& username, const std::vector<Identity>& identities) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto found = impl_->accounts.find(username);
    if (found == impl_->accounts.end()) return;
    // The old owners are erased before the new ones are entered, so an identity in both lists
    // keeps its owner. The inbox of a dropped identity stays, but new entries there cause no
    // notice.
    for (const Identity& old : found->second.account.identities) impl_->identity_owner.erase(old.identity);
    found->second.account.identities = identities;
    for (const Identity& identity : identities) impl_->identity_owner[identity.identity] = username;
    impl_->notify(username, api::PRIVATE_IDENTITY_UPDATED, Fault{});
}

// An empty sealer turns system messages off.
void Peer::set_system_identity(const std::string& identity, System_Sealer sealer) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->system_name = identity;
    impl_->system_sealer = std::move(sealer);
}

bool Peer::replay_entry(const std::string& identity, size_t index, const std::string& new_message_id) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto found = impl_->inboxes.find(identity);
    if (found == impl_->inboxes.end() || index >= found->second.size()) return false;
    // Copied because file_entry appends to this same inbox: the vector may move its entries, and a
    // reference into it would dangle.
    const std::string sealed = found->second[index].update.content();
    impl_->file_entry(identity, new_message_id, sealed, impl_->next_timestamp(), Fault{});
    return true;
}

void Peer::expire_presences() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->presences.expire_all(Fault{});
}

void Peer::start_file_store(const Tls& tls, uint16_t preferred_port) { impl_->files.start(tls, preferred_port); }

std::string Peer::file_store_url() const { return impl_->files.base_url(); }

// Does not take the state lock, since the store guards its slots with its own.
std::optional<std::string> Peer::file_content(const std::string& file_id) const {
    return impl_->files.content(file_id);
}

// Gives a token that works like one from login, without a password and without checking that the
// account exists.
std::string Peer::issue_token(const std::string& username) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    std::string token = "tok-" + std::to_string(impl_->next_token++);
    impl_->tokens[token] = username;
    return token;
}

// Calls with an earlier token are unauthenticated until the next login. The counter runs on, so
// counted tokens do not come back.
void Peer::expire_tokens() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->tokens.clear();
}

void Peer::set_device_valid(const std::string& device_guid, bool valid) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (valid)
        impl_->invalid_devices.erase(device_guid);
    else
        impl_->invalid_devices.insert(device_guid);
}

void Peer::set_empty_push_tokens(bool empty) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->empty_push_tokens = empty;
}

// Creates the account entry if there is none, and sends no notice, unlike setPrivateData.
void Peer::set_private_data(const std::string& username, const std::string& container) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->accounts[username].private_data.ParseFromString(container);
}

std::string Peer::private_data(const std::string& username) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto found = impl_->accounts.find(username);
    // An unknown user and a user without private data both give an empty string.
    return found == impl_->accounts.end() ? std::string() : found->second.private_data.SerializeAsString();
}

// Gives the merged, serialized keys from the first account, by user name, that published some for
// the identity.
std::string Peer::published_keys(const std::string& identity) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    for (const auto& [name, state] : impl_->accounts) {
        auto found = state.published_keys.find(identity);
        if (found != state.published_keys.end()) return found->second;
    }
    return {};
}

// One serialized InboxUpdate per entry, in the order of filing; empty for an identity without an
// inbox.
std::vector<std::string> Peer::inbox(const std::string& identity) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    std::vector<std::string> out;
    auto found = impl_->inboxes.find(identity);
    if (found != impl_->inboxes.end())
        for (const Inbox_Entry& entry : found->second) out.push_back(entry.update.SerializeAsString());
    return out;
}

std::vector<std::string> Peer::push_tokens(const std::string& username) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto found = impl_->accounts.find(username);
    std::vector<std::string> out;
    if (found == impl_->accounts.end()) return out;
    for (const std::string& token : found->second.push_tokens)
        if (std::find(out.begin(), out.end(), token) == out.end()) out.push_back(token);
    return out;
}

// Notices still held back by a reorder switch appear only once they are delivered.
std::vector<std::string> Peer::notices(const std::string& push_token) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto found = impl_->sent_notices.find(push_token);
    return found == impl_->sent_notices.end() ? std::vector<std::string>{} : found->second;
}

bool Peer::wait_for_push_streams(size_t n, std::chrono::milliseconds limit) const {
    // Waits without the state lock, so calls are still handled meanwhile.
    return impl_->push.wait_for_open_streams(n, limit);
}

std::vector<Call_Record> Peer::calls() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->records;
}

// An empty `outcome` counts calls of every outcome. Records dropped by the history limit are not
// counted.
size_t Peer::count(const std::string& method, const std::string& outcome) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return std::count_if(impl_->records.begin(), impl_->records.end(), [&](const Call_Record& r) {
        return r.method == method && (outcome.empty() || r.outcome == outcome);
    });
}

bool Peer::wait_for_calls(const std::string& method, size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> guard(impl_->lock);
    // The lock is released while waiting, so handle can go on recording. Dropped and rejected
    // calls count too, and a history limit below n makes this wait run out.
    return impl_->changed.wait_for(guard, limit, [&] {
        return static_cast<size_t>(std::count_if(
                   impl_->records.begin(), impl_->records.end(),
                   [&](const Call_Record& r) { return r.method == method; })) >= n;
    });
}

using cvtest::snapshot::kept_bytes;

namespace {

std::string read_bytes(const nlohmann::json& text) {
    auto bytes = cvtest::snapshot::from_base64(text.get<std::string>());
    // Throws so that one unreadable value makes restore give up as a whole.
    if (!bytes) throw std::runtime_error("kept bytes do not read");
    return *bytes;
}

}  // namespace

// Bytes that need not be UTF-8 are stored as base64, because dump throws on invalid UTF-8. Login
// tokens, faults, call records, sent and held notices and presences are not kept, so clients of a
// restored back end have to log in again.
std::string Peer::snapshot() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    nlohmann::json accounts = nlohmann::json::object();
    for (const auto& [name, state] : impl_->accounts) {
        nlohmann::json identities = nlohmann::json::array();
        for (const Identity& identity : state.account.identities) identities.push_back({identity.identity, identity.alias});
        nlohmann::json keys = nlohmann::json::object();
        for (const auto& [identity, published] : state.published_keys) keys[identity] = cvtest::snapshot::to_base64(published);
        accounts[name] = {{"password_hash", cvtest::snapshot::to_base64(state.account.password_hash)},
                          {"datacenter", state.account.datacenter},
                          {"identities", identities},
                          {"push_tokens", state.push_tokens},
                          {"private_data", kept_bytes(state.private_data)},
                          {"published_keys", keys}};
    }
    nlohmann::json lookups = nlohmann::json::object();
    for (const auto& [name, found] : impl_->lookups) lookups[name] = {found.first, found.second};
    nlohmann::json inboxes = nlohmann::json::object();
    for (const auto& [identity, entries] : impl_->inboxes) {
        nlohmann::json kept = nlohmann::json::array();
        for (const Inbox_Entry& entry : entries) kept.push_back(kept_bytes(entry.update));
        inboxes[identity] = kept;
    }
    const nlohmann::json state = {{"format", "local messenger back end 1"},
                                  {"accounts", accounts},
                                  {"lookups", lookups},
                                  {"inboxes", inboxes},
                                  {"message_timestamps", impl_->message_timestamps},
                                  {"message_authors", impl_->message_authors},
                                  {"next_system_message", impl_->next_system_message},
                                  {"last_timestamp", impl_->last_timestamp},
                                  {"next_token", impl_->next_token},
                                  {"contacts", impl_->contacts.save()},
                                  {"chats", impl_->chats.save()},
                                  {"files", impl_->files.save()}};
    return state.dump();
}

bool Peer::restore(const std::string& text) {
    Impl& impl = *impl_;
    std::lock_guard<std::mutex> guard(impl.lock);
    // Everything is read into copies first: a snapshot that fails half-way changes nothing.
    std::map<std::string, Account_State> accounts;
    std::map<std::string, std::string> owners;
    std::map<std::string, std::pair<int, std::string>> lookups;
    std::map<std::string, std::vector<Inbox_Entry>> inboxes;
    // These two are loaded only to find out whether their part of the snapshot reads; they are
    // thrown away afterwards.
    Contacts_Model contacts{impl};
    Chats_Model chats{impl};
    nlohmann::json state, files;
    try {
        state = nlohmann::json::parse(text);
        // at throws when the key is missing, so text without a format ends in the catch below with
        // the same result.
        if (state.at("format") != "local messenger back end 1") return false;
        for (const auto& [name, row] : state.at("accounts").items()) {
            Account_State& account = accounts[name];
            account.account.username = name;
            account.account.password_hash = read_bytes(row.at("password_hash"));
            account.account.datacenter = row.at("datacenter").get<std::string>();
            for (const auto& identity : row.at("identities")) {
                account.account.identities.push_back({identity.at(0).get<std::string>(), identity.at(1).get<std::string>()});
                // Ownership is not stored in the snapshot but built again from the identity lists.
                owners[identity.at(0).get<std::string>()] = name;
            }
            account.push_tokens = row.at("push_tokens").get<std::vector<std::string>>();
            if (!account.private_data.ParseFromString(read_bytes(row.at("private_data"))))
                throw std::runtime_error("private data does not read");
            for (const auto& [identity, published] : row.at("published_keys").items())
                account.published_keys[identity] = read_bytes(published);
        }
        for (const auto& [name, found] : state.at("lookups").items())
            lookups[name] = {found.at(0).get<int>(), found.at(1).get<std::string>()};
        for (const auto& [identity, entries] : state.at("inboxes").items())
            for (const auto& entry : entries) {
                Inbox_Entry kept;
                if (!kept.update.ParseFromString(read_bytes(entry))) throw std::runtime_error("an inbox entry does not read");
                inboxes[identity].push_back(std::move(kept));
            }
        contacts.load(state.at("contacts"));
        chats.load(state.at("chats"));
        files = state.at("files");
        (void)state.at("message_timestamps").get<std::map<std::string, int64_t>>();
        (void)state.at("message_authors").get<std::map<std::string, std::string>>();
        (void)state.at("next_system_message").get<uint64_t>();
        (void)state.at("last_timestamp").get<int64_t>();
        (void)state.at("next_token").get<uint64_t>();
    } catch (const std::exception&) {
        return false;
    }
    try {
        // This works on the live store, so it comes after the other parts were read and before
        // anything else is replaced.
        impl.files.load(files);
    } catch (const std::exception&) {
        return false;
    }
    impl.accounts = std::move(accounts);
    impl.identity_owner = std::move(owners);
    impl.lookups = std::move(lookups);
    impl.inboxes = std::move(inboxes);
    // Loads the same JSON that the trial models above have already accepted.
    impl.contacts.load(state.at("contacts"));
    impl.chats.load(state.at("chats"));
    impl.message_timestamps = state.at("message_timestamps").get<std::map<std::string, int64_t>>();
    impl.message_authors = state.at("message_authors").get<std::map<std::string, std::string>>();
    impl.next_system_message = state.at("next_system_message").get<uint64_t>();
    impl.last_timestamp = state.at("last_timestamp").get<int64_t>();
    impl.next_token = state.at("next_token").get<uint64_t>();
    std::random_device device;
    // Drawn from the system and not from the seeded `random`, so two runs with the same seed still
    // give different tokens.
    impl.token_salt = "-" + std::to_string(device()) + std::to_string(device());
    // The push peer's tokens are not in the snapshot, so it is told of them again, as getPushToken
    // does for a new one.
    for (const auto& [name, account] : impl.accounts)
        for (const std::string& token : account.push_tokens) impl.push.add_token(token);
    return true;
}

// Uploads reach the storage server without passing handle, so they are counted apart. Either
// counter rising raises the sum.
uint64_t Peer::generation() const { return impl_->generation.load() + impl_->files.changes(); }

void Peer::set_history_limit(size_t limit) {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->history_limit = limit;
        auto& records = impl_->records;
        // Drops the oldest at once: with 10 records and a limit of 3, the first 7 go. One record
        // is kept even at a limit of 0, while the notices below can go down to none.
        if (records.size() > std::max<size_t>(limit, 1))
            records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(std::max<size_t>(limit, 1)));
        for (auto& [token, sent] : impl_->sent_notices)
            if (sent.size() > limit) sent.erase(sent.begin(), sent.end() - static_cast<std::ptrdiff_t>(limit));
    }
    // The push peer has a limit of its own, set after the state lock is released.
    impl_->push.set_history_limit(limit);
}

void Peer::set_file_folder(const std::string& folder) { impl_->files.set_folder(folder); }

}  // namespace messenger_peer
