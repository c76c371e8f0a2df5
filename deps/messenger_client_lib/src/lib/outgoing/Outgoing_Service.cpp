#include "outgoing/Outgoing_Service.h"

#include <algorithm>

#include "chats/Chat_States.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "outgoing/Outgoing_Messages.h"
#include "root/Client_Root.h"
#include "root/Services.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::outgoing {
namespace {

constexpr int kMaxRows = 50;
// A message queued at an idle outbox goes out after this short wait, with whatever else was
// queued in it; so do those queued while a batch that took all that waited was in flight, after
// its reply. Receive states are not shown to anyone waiting and travel in larger groups.
constexpr int64_t kSendDelayMs = kMessageSendDelayMs;
constexpr int64_t kReceiveStateDelayMs = 250;
constexpr int64_t kResendMs = 10000;
constexpr int32_t kMaxWaitSeconds = 3600;

// gRPC codes of a refusal that the same batch would meet again.
bool counts_as_refusal(int grpc_status) {
    return grpc_status == 3 /* INVALID_ARGUMENT */ || grpc_status == 6 /* ALREADY_EXISTS */ ||
           grpc_status == 9 /* FAILED_PRECONDITION */;
}

bool is_client_error(const std::error_code& error, int value) {
    return error == make_client_error_code(value);
}

struct Sent_Message {
    std::string message_id;
    chat::Id chat;
};

// The distinct (message, chat) pairs of a request in order of first appearance.
std::vector<Sent_Message> sent_messages(const api::SendMessageRequest& request) {
    std::vector<Sent_Message> out;
    for (const auto& message : request.message()) {
        Sent_Message entry{message.id().message_id(),
                           {message.envelope().chat().id(), message.envelope().chat().datacenter()}};
        const bool seen = std::any_of(out.begin(), out.end(), [&](const Sent_Message& kept) {
            return kept.message_id == entry.message_id && kept.chat == entry.chat;
        });
        if (!seen) out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

void Outgoing_Service::Timer::start() {
    if (running) return;
    timer->start();
    running = true;
}

void Outgoing_Service::Timer::stop() {
    if (!running) return;
    timer->stop();
    running = false;
}

Outgoing_Service::Outgoing_Service(Client_Root& root)
    : Internal_Service(root),
      dao_(std::make_unique<Outgoing_Dao>(root.database_manager()->database())),
      logger_(""),
      next_held_wait_ms_(kResendMs) {
    set_timer_factory(account::make_periodic_timer_factory(root.timer_factory()));
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "ctor";
}

Outgoing_Service::~Outgoing_Service() {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "dtor";
    receive_timer_ = {};
    resend_timer_ = {};
    send_timer_ = {};
}

void Outgoing_Service::set_timer_factory(const account::Periodic_Timer_Factory& factory) {
    send_timer_ = {factory(kSendDelayMs, [this] { flush_messages(); }), false};
    // Also what retries a queue whose last send failed.
    resend_timer_ = {factory(kResendMs, [this] { retry_all(); }), false};
    receive_timer_ = {factory(kReceiveStateDelayMs, [this] { flush_receive_state_updates(); }), false};
}

void Outgoing_Service::create_tables() { dao_->create_tables(); }

void Outgoing_Service::on_client_init(Done_Callback done) {
    flush_messages();
    flush_receive_state_updates();
    done({});
}

void Outgoing_Service::on_client_shutdown(Done_Callback done) {
    // The counts and held rows name rows of this account's file, and the next login (maybe of
    // another account, whose file numbers its rows anew) starts without them, as a new start does.
    refusals_.clear();
    split_rows_.clear();
    held_rows_.clear();
    next_held_wait_ms_ = kResendMs;
    done({});
}

void Outgoing_Service::on_network_online() {
    flush_messages();
    flush_receive_state_updates();
}

void Outgoing_Service::on_anti_flood_retry(int wait_seconds) { anti_flood_seconds_.exchange(wait_seconds); }

std::error_code Outgoing_Service::queue_message(const api::SendMessageRequest& request) {
    if (auto error = dao_->store_message_to_send(request)) return error;
    send_timer_.start();
    return {};
}

std::error_code Outgoing_Service::queue_receive_state_update(const api::ReceiveStateUpdate& update) {
    if (auto error = dao_->store_receive_state_update(update)) return error;
    receive_timer_.start();
    return {};
}

std::error_code Outgoing_Service::queue_receive_state_updates(const std::vector<api::ReceiveStateUpdate>& updates) {
    // All or none, in one commit.
    database::Scoped_Transaction transaction(*root_.database_manager()->database());
    if (auto error = transaction.status()) return error;
    for (const auto& update : updates) {
        if (auto error = dao_->store_receive_state_update(update)) return error;
    }
    if (auto error = transaction.commit()) return error;
    receive_timer_.start();
    return {};
}

void Outgoing_Service::retry_all() {
    held_rows_.clear();
    flush_messages();
    flush_receive_state_updates();
}

void Outgoing_Service::start_resend_timer(int64_t interval_ms) {
    resend_timer_.timer->set_interval(interval_ms);
    resend_timer_.start();
}

void Outgoing_Service::flush_messages() {
    send_timer_.stop();
    resend_timer_.stop();
    if (sending_messages_) return;
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Flushing messages";
    send_waiting_messages_to_server(false);
}

void Outgoing_Service::send_waiting_messages_to_server(bool resend) {
    sending_messages_ = true;
    auto [error, batch] = dao_->get_next_batch(split_rows_.empty() ? kMaxRows : 1, held_rows_);
    if (!error && !split_rows_.empty()) {
        // Rows that left the outbox (or are held) meanwhile no longer need to go alone.
        const int64_t head = batch.row_ids.front();
        split_rows_.erase(std::remove_if(split_rows_.begin(), split_rows_.end(), [&](int64_t row) { return row < head; }),
                          split_rows_.end());
        if (split_rows_.empty()) std::tie(error, batch) = dao_->get_next_batch(kMaxRows, held_rows_);
    }
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Sending message done";
        sending_messages_ = false;
        // Held rows wait for the resend timer, also when this run was not its.
        if (!held_rows_.empty() && !resend_timer_.running) start_resend_timer(held_wait_ms_);
        if (!is_client_error(error, client_errors::NOT_FOUND)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Reading the outbox failed: " << error.value();
        }
        return;
    }
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Sending message, count: " << batch.request.message_size();
    IRpc* rpc = root_.rpc();
    if (rpc == nullptr) {
        handle_send_reply(batch, resend, make_client_error_code(client_errors::ILLEGAL_STATE), -1);
        return;
    }
    auto request = std::make_unique<api::SendMessageRequest>(batch.request);
    rpc->send_message_with_status(
        std::move(request), [this, batch = batch, resend](const std::error_code& e, int grpc_status,
                                                  std::shared_ptr<api::SendMessageReply>) {
            handle_send_reply(batch, resend, e, grpc_status);
        });
}

void Outgoing_Service::handle_send_reply(const Outgoing_Batch& batch, bool resend, const std::error_code& error,
                                         int grpc_status) {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO)
        << "Send message result. " << error.category().name() << ":" << error.value();
    if (!error) {
        if (auto handled = handle_send_message_reply(batch.request)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to handle send message reply: " << handled.value();
        }
        for (int64_t row : batch.row_ids) {
            refusals_.erase(row);
            split_rows_.erase(std::remove(split_rows_.begin(), split_rows_.end(), row), split_rows_.end());
        }
        if (refusals_.empty()) next_held_wait_ms_ = kResendMs;
        // A backlog (rows left for want of room) and rows going one by one follow at once. A
        // batch that took all that waited is followed one send-timer wait later, so that what is
        // written while it was in flight and just after travels together.
        if (batch.more || !split_rows_.empty()) {
            send_waiting_messages_to_server(false);
            return;
        }
        sending_messages_ = false;
        send_timer_.start();
        return;
    }
    if (is_client_error(error, client_errors::RPC_TIMEOUT) && !resend) {
        send_waiting_messages_to_server(true);
        return;
    }
    if (is_client_error(error, client_errors::RPC_RESOURCE_EXHAUSTED)) {
        // No wait of a second or more given ("RETRY=0", a negative one): the shortest wait.
        const int32_t seconds = anti_flood_seconds_.exchange(0);
        const int32_t wait = std::clamp(seconds, 1, kMaxWaitSeconds);
        start_resend_timer(int64_t{wait} * 1000);
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Resending message in " << wait << " seconds";
    }
    if (counts_as_refusal(grpc_status)) {
        count_refusal(batch);
        return;
    }
    // Nothing else may come to flush the outbox again (the last message of a conversation); an
    // anti-flood refusal keeps the wait it was given.
    if (!is_client_error(error, client_errors::RPC_RESOURCE_EXHAUSTED)) {
        resend_timer_.timer->set_interval(kResendMs);
        resend_timer_.start();
    }
    sending_messages_ = false;
}

void Outgoing_Service::count_refusal(const Outgoing_Batch& batch) {
    if (batch.row_ids.size() > 1) {
        // One refused row must not hold back the others: they go out one per batch.
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Batch of " << batch.row_ids.size() << " rows refused; sending them one by one";
        split_rows_ = batch.row_ids;
        send_waiting_messages_to_server(false);
        return;
    }
    const int64_t row = batch.row_ids.front();
    if (++refusals_[row] < kMaxRefusals) {
        // Held back, not holding back the rows behind it; the resend timer tries it again, each
        // time after a longer wait.
        held_rows_.insert(row);
        held_wait_ms_ = next_held_wait_ms_;
        next_held_wait_ms_ = std::min<int64_t>(next_held_wait_ms_ * 2, int64_t{kMaxWaitSeconds} * 1000);
        if (!resend_timer_.running) start_resend_timer(held_wait_ms_);
        send_waiting_messages_to_server(false);
        return;
    }
    refusals_.erase(row);
    held_rows_.erase(row);
    if (refusals_.empty()) next_held_wait_ms_ = kResendMs;
    split_rows_.erase(std::remove(split_rows_.begin(), split_rows_.end(), row), split_rows_.end());
    const std::string& message_id = batch.message_ids.front();
    Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
        << "Message refused " << kMaxRefusals << " times, removed from the outbox: message_id=" << message_id;
    if (auto error = dao_->remove_message_to_send(message_id)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to remove message to send: message_id=" << message_id << " remove_ec=" << error.value();
        sending_messages_ = false;
        return;
    }
    for (const auto& sent : sent_messages(batch.request)) {
        root_.emit_ui_event("message_send_state_update",
                            std::make_shared<External_Message_UI_Chat_Message_Send_State_Update>(
                                sent.chat, sent.message_id, chats::ONLY_THIS_DEVICE));
    }
    send_waiting_messages_to_server(false);
}

std::error_code Outgoing_Service::handle_send_message_reply(const api::SendMessageRequest& batch) {
    auto& chats = root_.get_chats_service();
    const auto messages = sent_messages(batch);
    database::Scoped_Transaction transaction(*root_.database_manager()->database());
    if (auto error = transaction.status()) return error;
    for (const auto& sent : messages) {
        if (auto error = chats.mark_message_sent(sent.message_id)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to mark message as sent: message_id="
                                                               << sent.message_id << " mark_ec=" << error.value();
        }
        if (auto error = dao_->remove_message_to_send(sent.message_id)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to remove message to sendsent: message_id="
                                                               << sent.message_id << " remove_ec=" << error.value();
        }
    }
    if (auto error = transaction.commit()) return error;
    for (const auto& sent : messages) {
        root_.emit_ui_event("message_send_state_update",
                            std::make_shared<External_Message_UI_Chat_Message_Send_State_Update>(
                                sent.chat, sent.message_id, chats::SEND_BY_USER));
    }
    return {};
}

void Outgoing_Service::flush_receive_state_updates() {
    receive_timer_.stop();
    if (sending_receive_states_) return;
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Flushing receive state updates";
    send_waiting_receive_state_updates_to_server();
}

void Outgoing_Service::send_waiting_receive_state_updates_to_server() {
    sending_receive_states_ = true;
    auto [error, updates] = dao_->get_receive_state_updates();
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Sending receive state updates done";
        sending_receive_states_ = false;
        return;
    }
    auto request = std::make_unique<api::UpdateInboxReceiveStatesRequest>();
    for (const auto& update : updates) *request->add_updates() = update;
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Sending receive state updates, count: " << updates.size();
    IRpc* rpc = root_.rpc();
    auto on_reply = [this, updates = std::move(updates)](const std::error_code& e, std::shared_ptr<api::SuccessReply>) {
        if (e) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to update receive state to READ on server: " << e.value();
            sending_receive_states_ = false;
            if (!resend_timer_.running) resend_timer_.timer->set_interval(kResendMs);
            resend_timer_.start();
            return;
        }
        if (auto deleted = dao_->delete_receive_state_updates(updates)) {
            sending_receive_states_ = false;
            return;
        }
        send_waiting_receive_state_updates_to_server();
    };
    if (rpc == nullptr) {
        on_reply(make_client_error_code(client_errors::ILLEGAL_STATE), nullptr);
        return;
    }
    rpc->update_inbox_receive_states(std::move(request), on_reply);
}

}  // namespace com::corvelant::messenger::lib::outgoing
