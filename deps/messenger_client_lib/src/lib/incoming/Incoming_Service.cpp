#include "incoming/Incoming_Service.h"

#include <algorithm>
#include <exception>
#include <set>
#include <vector>

#include "messenger_client_lib/src/lib/account/Account_Manager.h"
#include "chats/Chats_Service.h"
#include "contacts/Contacts_Service.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "incoming/Container_Opening.h"
#include "incoming/Incoming_Messages.h"
#include "keys/Key_Update_Service.h"
#include "outgoing/Outgoing_Service.h"
#include "messenger_client_lib/src/lib/presence/Presence_Service.h"
#include "root/Client_Root.h"
#include "root/Services.h"

#include "incoming.pb.h"
#include "presence_common.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::incoming {
namespace {

constexpr uint8_t kAllFetched = 31;
constexpr auto kHoldLimit = std::chrono::hours(24 * 7);
constexpr auto kDropLogInterval = std::chrono::seconds(10);

std::error_code client_error(int value) { return make_client_error_code(value); }

int bit_index(int bit) {
    for (int i = 0; i < 5; ++i)
        if (bit == (1 << i)) return i;
    return -1;
}

}  // namespace

Incoming_Service::Incoming_Service(Client_Root& root)
    : Internal_Service(root),
      dispatch_(std::make_unique<Incoming_Message_Dispatch>(root)),
      dao_(std::make_unique<Incoming_Dao>(root.database_manager()->database())),
      logger_("Incoming_Service"),
      clock_(now_in_ticks) {
    set_retry_timer_factory(account::make_periodic_timer_factory(root.timer_factory()));
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "ctor";
}

Incoming_Service::~Incoming_Service() {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "dtor";
    retry_timer_.reset();
}

void Incoming_Service::set_retry_timer_factory(const account::Periodic_Timer_Factory& factory) {
    retry_timer_ = factory(kRetryMs, [this] { retry_failed_run(); });
    retry_running_ = false;
}

void Incoming_Service::retry_failed_run() {
    retry_timer_->stop();
    retry_running_ = false;
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Retrying the inbox after a failed run";
    do_get_inbox_updates([](std::error_code) {});
}

void Incoming_Service::on_client_init(Done_Callback done) {
    register_handlers_once([this] {
        root_.register_message_handler(17, [this](Message_Ptr message, Reply_Callback reply) {
            auto push = std::dynamic_pointer_cast<External_Message_Push_Update>(message);
            if (!push) return reply(std::make_shared<External_Message_Empty>(client_error(client_errors::ILLEGAL_STATE)));
            do_handle_message(push, [reply](std::error_code e) { reply(std::make_shared<External_Message_Empty>(e)); });
        });
    });
    done({});
}

void Incoming_Service::on_network_offline() { fetch_mask_ = 0; }

void Incoming_Service::on_fetch_event_completed(int event_bit, Done_Callback done) {
    const int index = bit_index(event_bit);
    if (index >= 0) {
        completions_[index][0] = completions_[index][1];
        completions_[index][1] = clock_();
    }
    if (fetch_mask_ == kAllFetched) {
        // A later refresh: rows kept for want of keys, chats or members are tried again.
        do_process_pending_incoming_messages(0, [](std::error_code) {});
        return done({});
    }
    fetch_mask_ = static_cast<uint8_t>(fetch_mask_ | (event_bit & kAllFetched));
    if (fetch_mask_ != kAllFetched) return done({});
    do_process_pending_incoming_messages(0, [this, done](std::error_code) {
        do_get_inbox_updates([this, done](std::error_code e) {
            if (e) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                    << "error during do_get_inbox_updates: " << e.category().name() << ":" << e.value();
            }
            done(e);
        });
    });
}

bool Incoming_Service::refreshed_since(Time_Point arrived) const {
    for (const auto& kind : completions_) {
        if (kind[0] == Time_Point{} || kind[0] < arrived) return false;
    }
    return true;
}

void Incoming_Service::log_drop(const char* reason, const std::string& message_id) {
    // At most one line per interval, with the count of those not logged.
    const Time_Point now = clock_();
    ++drops_since_log_;
    if (last_drop_log_ != Time_Point{} && now - last_drop_log_ < kDropLogInterval) return;
    Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
        << "Inbox entry dropped (" << reason << "): " << message_id << "; dropped since the last report: "
        << drops_since_log_;
    last_drop_log_ = now;
    drops_since_log_ = 0;
}

void Incoming_Service::keep(const std::string& message_id) {
    if (auto error = dao_->store_held(message_id, clock_())) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to store arrival time: " << error.value();
    }
}

// ---------------------------------------------------------------------------------------------
// Push notices

void Incoming_Service::do_handle_message(const std::shared_ptr<External_Message_Push_Update>& push, Done_Callback done) {
    const auto& notice = push->notification;
    auto& chats = root_.get_chats_service();
    switch (notice.notify_type()) {
    case api::MESSAGE:
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Push: Message";
        if (busy_) {
            // The running run fetches once more; the push itself is answered now.
            again_ = true;
            Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "do_get_inbox_updates requested during lock";
            return done({});
        }
        return do_get_inbox_updates(std::move(done));
    case api::PRESENCE: {
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Push: Presence";
        api::ContactPresence presence;
        if (!notice.extra_content().UnpackTo(&presence)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Invalid extraContent in presence notification";
            return done(client_error(client_errors::ILLEGAL_STATE));
        }
        dynamic_cast<presence::Presence_Service&>(root_.get_service(Service_Kind::PRESENCE))
            .on_update_presence_state(presence);
        return done({});
    }
    case api::CONTACT:
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Push: Contact";
        return dynamic_cast<contacts::Contacts_Service&>(root_.get_service(Service_Kind::CONTACTS))
            .update_contact_list(std::move(done));
    case api::CHATS:
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Push: Chats";
        return chats.on_chats_changed(std::move(done));
    case api::CHAT_CONTACTS:
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Push: ChatContacts";
        return chats.on_chat_contacts_changed(std::move(done));
    case api::CHAT_INVITES:
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Push: ChatInvites";
        return chats.on_chat_invites_changed(std::move(done));
    case api::KEY_UPDATE:
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Push: KeyUpdate";
        return dynamic_cast<keys::Key_Update_Service&>(root_.get_service(Service_Kind::KEY_UPDATE))
            .pull_updated_contact_public_keys(std::move(done));
    case api::NOTIFICATION_ERROR:
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Push: Error";
        return chats.handle_notification_error(notice.ref_id(), notice.error(), std::move(done));
    case api::REMOVED_FROM_CHAT:
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Push: Removed from chat";
        return chats.handle_removed_from_chat(notice.extra_content(), std::move(done));
    case api::PRIVATE_IDENTITY_UPDATED:
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Push: Private identity updated";
        return root_.account_manager().handle_private_identity_updated(
            [done](std::error_code e) { done(e); });
    default:
        return done(client_error(client_errors::NOT_IMPLEMENTED));
    }
}

// ---------------------------------------------------------------------------------------------
// Inbox runs

void Incoming_Service::get_inbox_page(Done_Callback done, int page) {
    if (busy_.exchange(true)) {
        // The running run fetches once more and answers this caller when it ends.
        again_ = true;
        waiting_.push_back(std::move(done));
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "do_get_inbox_updates requested during lock";
        return;
    }
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "do_get_inbox_updates";
    again_ = false;
    IRpc* rpc = root_.rpc();
    if (rpc == nullptr) {
        busy_ = false;
        return finish_run(done, client_error(client_errors::ILLEGAL_STATE));
    }
    auto request = std::make_unique<api::GetInboxUpatesRequest>();
    request->set_timestamp(std::get<0>(dao_->get_highest_event_order()));
    rpc->get_inbox_updates(std::move(request), [this, done, page](const std::error_code& error,
                                                                  std::shared_ptr<api::GetInboxUpdatesReply> reply) {
        // A back end that always has more does not hold the worker: the page bound ends the run.
        const bool bounded = page >= kMaxPagesPerRun;
        const bool more = reply && reply->have_more_updates();
        const int64_t last = reply ? reply->last_timestamp() : 0;
        const auto end_bounded = [this, &done](std::error_code result) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Inbox run ended after " << kMaxPagesPerRun << " pages";
            finish_run(done, result);
            if (!retry_running_) {
                retry_timer_->start();
                retry_running_ = true;
            }
        };
        if (error || !reply) {
            busy_ = false;
            const std::error_code failure = error ? error : client_error(client_errors::ILLEGAL_STATE);
            if (more || again_) {
                if (bounded) return end_bounded(failure);
                done(failure);
                Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Recursing due to get_inbox_updates error";
                return get_inbox_page([](std::error_code) {}, page + 1);
            }
            return finish_run(done, failure);
        }
        std::error_code processed;
        const std::error_code stored = store_and_process(*reply, last, processed);
        busy_ = false;
        if (stored) {
            const bool cancelled = stored == client_error(client_errors::CANCELLED);
            if (!more && !again_) return finish_run(done, cancelled ? std::error_code() : stored);
            if (bounded) return end_bounded(cancelled ? std::error_code() : stored);
            if (!cancelled) done(stored);
            Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Recursing due to do_handle_inbox_updates error";
            return get_inbox_page(cancelled ? done : [](std::error_code) {}, page + 1);
        }
        if (!more && !again_) return finish_run(done, processed);
        if (bounded) return end_bounded(processed);
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO)
            << "Recursing due to do_process_pending_incoming_messages finishing";
        get_inbox_page(done, page + 1);
    });
}

std::error_code Incoming_Service::store_and_process(const api::GetInboxUpdatesReply& reply, int64_t last_timestamp,
                                                    std::error_code& processed) {
    // One commit for the whole page. The entries are kept even when their processing fails: that
    // part rolls back on its own and is tried again, from the stored rows, by the next run.
    // Opened before the group begins: keys read inside a transaction are not kept in memory.
    const Opened_Entries opened = open_entries(reply);
    Ui_Event_Hold shown(root_);
    database::Scoped_Transaction group(*root_.database_manager()->database());
    if (auto error = group.status()) return error;
    if (auto error = store_entries(opened)) return error;
    processed = process_pending(last_timestamp);
    if (auto error = group.commit()) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to commit an inbox page: " << error.value();
        return error;
    }
    shown.deliver();
    return {};
}

void Incoming_Service::finish_run(const Done_Callback& done, std::error_code result) {
    if (result && !retry_running_) {
        retry_timer_->start();
        retry_running_ = true;
    } else if (!result && retry_running_) {
        retry_timer_->stop();
        retry_running_ = false;
    }
    std::vector<Done_Callback> waiting;
    waiting.swap(waiting_);
    done(result);
    for (auto& caller : waiting) caller(result);
}

void Incoming_Service::do_handle_inbox_updates(const std::shared_ptr<api::GetInboxUpdatesReply>& reply,
                                               Done_Callback done) {
    done(reply ? store_entries(open_entries(*reply)) : client_error(client_errors::ILLEGAL_STATE));
}

Incoming_Service::Opened_Entries Incoming_Service::open_entries(const api::GetInboxUpdatesReply& reply) {
    Opened_Entries opened;
    auto& kept = opened.kept;
    auto& held = opened.held;
    auto& keys = root_.get_keys_service();
    for (const auto& update : reply.updates()) {
        const std::string& id = update.id().message_id();
        try {
            if (!update.has_id() || id.empty()) {
                ++drops_.no_id;
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "do_handle_inbox_updates received message with no id";
                continue;
            }
            // The id names the stored row in later queries, which cannot carry a zero character:
            // this entry alone goes, and the rest of the page is stored and the fetch point moves.
            if (id.find('\0') != std::string::npos) {
                ++drops_.unstorable_id;
                log_drop("id cannot be stored", "(holds a zero character)");
                continue;
            }
            api::CryptoContainer container;
            if (!container.ParseFromString(update.content())) {
                ++drops_.unparsable;
                log_drop("unparsable container", id);
                continue;
            }
            auto [error, content] = decrypt_and_validate_crypto_container(container, keys, logger_);
            Pending_Incoming entry;
            entry.update = update;
            if (error) {
                // A missing key, and a failed check too (the key it names may be stale, or the
                // own identity not yet known to hold the key): kept unopened until a refresh that
                // began after its arrival has had its say.
                entry.opened = false;
                held.push_back(id);
            } else {
                entry.content = std::move(content);
            }
            kept.push_back(std::move(entry));
        } catch (const std::exception& e) {
            ++drops_.open_failed;
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "exception during handle_inbox_updates_reply for message id: " << id << " " << e.what();
        }
    }
    return opened;
}

std::error_code Incoming_Service::store_entries(const Opened_Entries& opened) {
    if (opened.kept.empty()) return {};
    database::Scoped_Transaction transaction(*root_.database_manager()->database());
    if (auto error = transaction.status()) return error;
    if (auto error = dao_->store_pending_inbox_updates(opened.kept)) return error;
    for (const auto& id : opened.held) keep(id);
    return transaction.commit();
}

void Incoming_Service::do_process_pending_incoming_messages(int64_t last_timestamp, Done_Callback done) {
    done(process_pending(last_timestamp));
}

std::error_code Incoming_Service::process_pending(int64_t last_timestamp) {
    // The whole processing is one group: chat events, receipts to send, kept and cleared rows and
    // the event order are committed together or not at all, and its UI events are shown only once
    // it is committed. A failed group leaves every row pending for the next processing.
    auto* database = root_.database_manager()->database();
    Ui_Event_Hold shown(root_);
    database::Scoped_Transaction group(*database);
    if (auto error = group.status()) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to begin transaction";
        return error;
    }
    // An I/O error may end the whole transaction: what follows would then be written on its own.
    const auto ended = [database] { return !database->in_transaction(); };

    auto [read_error, pending] = dao_->get_pending_inbox_updates();
    (void)read_error;
    auto [held_error, held_since] = dao_->get_held();
    (void)held_error;
    // A plain reference: clang 14 cannot capture a structured binding in the lambdas below.
    auto& held = held_since;
    const Time_Point now = clock_();
    // The sealed content carries no time of its own, so a copy can be filed again at any time: a
    // nonce stays while the message it came with is stored, other nonces (receipts, deletions,
    // messages since deleted) once the back end no longer holds their entries.
    if (auto error = dao_->forget_nonces_before(now - kHoldLimit)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to forget old nonces: " << error.value();
    }
    std::vector<std::string> to_clear;
    std::vector<api::ReceiveStateUpdate> receipts;
    int64_t highest = 0;

    // Unopened rows are opened again first, but only once the key tables changed since they were
    // last tried (a flood of entries that never open costs one try per key change, not one per
    // run); one still missing a key stays as it is.
    auto& keys = root_.get_keys_service();
    const uint64_t key_generation = keys.dao().tables_generation();
    const bool keys_changed = !reopened_generation_ || *reopened_generation_ != key_generation;
    std::vector<Pending_Incoming> ready;
    const auto arrival_of = [&](const std::string& id) {
        auto arrived = held.find(id);
        return arrived == held.end() ? now : arrived->second;
    };
    // An entry that cannot be placed yet is dropped once it was held too long, or when the caller
    // says a refresh that began after its arrival has ended without placing it; until then kept.
    const auto hold_or_drop = [&](const std::string& id, const char* reason, uint64_t& dropped, bool refreshed) {
        if (now - arrival_of(id) > kHoldLimit || refreshed) {
            ++dropped;
            log_drop(reason, id);
            to_clear.push_back(id);
        } else if (held.find(id) == held.end()) {
            keep(id);
        }
    };
    for (auto& entry : pending) {
        const std::string id = entry.update.id().message_id();
        // Once a refresh that began after its arrival has ended, it is tried one last time even
        // without a key change: it opens, or it goes.
        const auto held_at = held.find(id);
        const bool decided = held_at != held.end() && refreshed_since(held_at->second);
        if (!entry.opened && !keys_changed && !decided) {
            hold_or_drop(id, "key still unknown", drops_.unplaced, /*refreshed=*/false);
            continue;
        }
        if (!entry.opened) {
            api::CryptoContainer container;
            std::error_code error = client_error(client_errors::ILLEGAL_STATE);
            api::MessageContent content;
            if (container.ParseFromString(entry.update.content())) {
                std::tie(error, content) = decrypt_and_validate_crypto_container(container, keys, logger_);
            }
            if (error == client_error(client_errors::NOT_FOUND)) {
                hold_or_drop(id, "key still unknown", drops_.unplaced, refreshed_since(arrival_of(id)));
                continue;
            }
            if (error) {
                hold_or_drop(id, "does not open", drops_.not_opened, decided);
                continue;
            }
            entry.content = std::move(content);
            entry.opened = true;
            if (auto stored = dao_->store_opened_content(id, entry.content)) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to store opened content: " << stored.value();
            }
        }
        const int32_t state = entry.update.receive_state();
        if (state < api::NOT_RECEIVED || state > api::READ) {
            ++drops_.bad_receive_state;
            log_drop("receive state out of range", id);
            to_clear.push_back(id);
            continue;
        }
        ready.push_back(std::move(entry));
    }
    if (ended()) return client_error(client_errors::ILLEGAL_STATE);
    std::stable_sort(ready.begin(), ready.end(), [](const Pending_Incoming& a, const Pending_Incoming& b) {
        if (a.update.timestamp() != b.update.timestamp()) return a.update.timestamp() < b.update.timestamp();
        return a.update.index() < b.update.index();
    });

    for (const auto& entry : ready) {
        const std::string id = entry.update.id().message_id();
        // Each entry on a savepoint of its own: one whose handling fails leaves nothing behind
        // and stays pending, without undoing the others.
        Ui_Event_Hold entry_shown(root_);
        database::Scoped_Transaction entry_scope(*database);
        if (auto error = entry_scope.status()) return error;
        // The id lies outside the seal, the nonce inside it: a copy received before under any id
        // is a replay.
        const auto& from = entry.content.envelope().from();
        const identity::Id sender{from.identity(), from.datacenter()};
        const std::string& nonce = entry.content.envelope_nonce();
        // Every copy this system seals carries a nonce; one without could not be told from its
        // replay.
        if (nonce.empty()) {
            ++drops_.no_nonce;
            log_drop("sealed copy without a nonce", id);
            to_clear.push_back(id);
            highest = std::max(highest, entry.update.timestamp());
            continue;
        }
        {
            auto [seen_error, seen] = dao_->nonce_seen(sender, nonce);
            if (seen_error && seen_error != client_error(client_errors::ILLEGAL_STATE)) continue;  // stays pending
            if (seen) {
                ++drops_.replayed;
                log_drop("sealed copy received before", id);
                to_clear.push_back(id);
                highest = std::max(highest, entry.update.timestamp());
                continue;
            }
        }
        auto [error, type] = dispatch_->dispatch_incoming_message(entry.update, entry.content.envelope(), entry.content);
        if (error && error != client_error(client_errors::NOT_FOUND)) {
            continue;  // rolled back; stays pending
        }
        if (!error) {
            if (auto stored = dao_->store_nonce(sender, nonce, now, id)) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to store a received nonce: " << stored.value();
                if (stored != client_error(client_errors::ILLEGAL_STATE)) continue;  // rolled back; stays pending
            }
        }
        if (auto committed = entry_scope.commit()) return committed;
        if (ended()) return client_error(client_errors::ILLEGAL_STATE);
        entry_shown.deliver();
        if (error) {
            // Unknown chat or sender not a member yet: kept until a refresh places it.
            hold_or_drop(id, "chat or membership still unknown", drops_.unplaced, refreshed_since(arrival_of(id)));
            continue;
        }
        to_clear.push_back(id);
        highest = std::max(highest, entry.update.timestamp());
        if (entry.update.receive_state() == api::NOT_RECEIVED && type >= CHAT_MESSAGE && type <= FILE_CHAT_MESSAGE) {
            api::ReceiveStateUpdate receipt;
            *receipt.mutable_id() = entry.update.id();
            receipt.set_new_receive_state(api::RECEIVED);
            receipt.set_timestamp(entry.update.timestamp());
            receipts.push_back(std::move(receipt));
        }
    }
    if (ended()) return client_error(client_errors::ILLEGAL_STATE);

    if (!receipts.empty()) {
        auto& outbox = dynamic_cast<outgoing::Outgoing_Service&>(root_.get_service(Service_Kind::OUTGOING));
        if (auto error = outbox.queue_receive_state_updates(receipts)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "error queueing receive state updates: " << error.category().name() << ":" << error.value();
            return error;
        }
    }
    if (!to_clear.empty()) {
        if (auto error = dao_->clear_pending_inbox_updates(to_clear)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "error during clear_pending_inbox_updates: " << error.category().name() << ":" << error.value();
            return error;
        }
    }
    // The event order may move past kept rows: they hold their entries and need no new fetch.
    const int64_t order = std::max(highest, last_timestamp);
    if (order != 0) {
        if (auto error = dao_->store_new_highest_event_order(order)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "error during store_new_highest_event_order: " << error.category().name() << ":" << error.value();
            return error;
        }
    }
    if (auto error = group.commit()) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to end transaction: " << error.value();
        return error;
    }
    reopened_generation_ = key_generation;
    shown.deliver();
    return {};
}

}  // namespace com::corvelant::messenger::lib::incoming
