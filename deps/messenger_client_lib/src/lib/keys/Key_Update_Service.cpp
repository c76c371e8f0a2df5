#include "keys/Key_Update_Service.h"

#include <algorithm>

#include "messenger_client_lib/src/lib/account/Account_Manager.h"
#include "messenger_client_lib/src/lib/account/Answer_Once.h"
#include "messenger_client_lib/src/lib/account/Private_Data_Sync_Manager.h"
#include "crypto/Crypto_Provider.h"
#include "crypto/Key_Conversions.h"
#include "database/Database.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Client_Root.h"
#include "root/Services.h"

#include "key_update.pb.h"
#include "messages.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::keys {
namespace {

using messenger::keys::Identity_Keys;

constexpr int kKeysFetchEvent = 16;
constexpr const char* kUnpublishedKey = "keys_unpublished";

bool keys_unpublished(Client_Root& root) {
    auto* database = root.database_manager()->database();
    auto [error, value] = database->get_metadata(kUnpublishedKey);
    return !error && value == "1";
}

void set_keys_unpublished(Client_Root& root, bool unpublished) {
    // A failed write only means one more or one less republication.
    (void)root.database_manager()->database()->set_metadata(kUnpublishedKey, unpublished ? "1" : "0");
}

}  // namespace

Key_Update_Service::Key_Update_Service(Client_Root& root)
    : Internal_Service(root), usages_to_maintain_{Key_Usage::IDENTITY_ENCRYPT, Key_Usage::IDENTITY_SIGN} {}

Key_Update_Service::~Key_Update_Service() = default;

void Key_Update_Service::on_private_data_pulled(Done_Callback done) {
    account::run_guarded(done, [this](const Done_Callback& once) {
        maintain_own_keys([this, once](std::error_code outcome) {
            account::run_guarded(once, [&](const Done_Callback& answer) {
                auto& incoming = dynamic_cast<incoming::Incoming_Service&>(root_.get_service(Service_Kind::INCOMING));
                incoming.on_fetch_event_completed(kKeysFetchEvent, [answer, outcome](std::error_code) { answer(outcome); });
            });
        });
    });
}

void Key_Update_Service::maintain_own_keys(Done_Callback caller_done) {
    account::run_guarded(caller_done, [this](const Done_Callback& done) {
        auto [ids_error, identities] = root_.account_manager().get_private_identities_and_display_names();
        if (ids_error) return done(ids_error);
        std::vector<identity::Id> ids;
        for (const auto& entry : identities) ids.push_back(entry.id);

        auto& keys_service = root_.get_keys_service();
        auto [keys_error, stored] = keys_service.get_private_keys_for_identities(ids);
        if (keys_error) return done(keys_error);

        auto& key_gen_provider = crypto::get_crypto_provider();
        std::vector<Identity_Keys> fresh;      // only the new pairs, per identity that lacks some
        std::vector<Identity_Keys> to_store;   // what those identities keep: readable pairs + new ones
        for (const auto& entry : stored) {
            Identity_Keys added{entry.identity, {}};
            for (const Key_Usage usage : usages_to_maintain_) {
                const bool present = std::any_of(entry.key_pairs.begin(), entry.key_pairs.end(),
                                                 [usage](const auto& pair) { return pair.key_usage == usage; });
                if (present) continue;
                if (usage == Key_Usage::IDENTITY_ENCRYPT) {
                    auto pair = key_gen_provider.get_encryption_key_pair_generator().generate_key_pair(usage);
                    added.key_pairs.push_back(std::move(pair));
                } else if (usage == Key_Usage::IDENTITY_SIGN) {
                    auto pair = key_gen_provider.get_signature_key_pair_generator().generate_key_pair(usage);
                    added.key_pairs.push_back(std::move(pair));
                } else {
                    return done(make_client_error_code(client_errors::ILLEGAL_STATE));
                }
            }
            if (added.key_pairs.empty()) continue;
            Identity_Keys kept{entry.identity, entry.key_pairs};
            for (const auto& pair : added.key_pairs) kept.key_pairs.push_back(pair);
            to_store.push_back(std::move(kept));
            fresh.push_back(std::move(added));
        }

        const bool republish = keys_unpublished(root_);
        if (fresh.empty() && !republish) return done({});

        if (!to_store.empty()) {
            // Rows that no longer open (a changed secret) would stay beside the new pairs: the
            // identity's rows are replaced by what is readable plus the new pairs, all or none.
            auto& database = *root_.database_manager()->database();
            database::Scoped_Transaction transaction(database);
            if (const auto error = transaction.status()) return done(error);
            std::vector<identity::Id> replaced;
            for (const auto& entry : to_store) replaced.push_back(entry.identity);
            if (const auto error = keys_service.delete_private_keys(replaced)) return done(error);
            if (const auto error = keys_service.store_private_keys(to_store)) return done(error);
            if (const auto error = transaction.commit()) return done(error);
        }
        set_keys_unpublished(root_, true);
        if (!republish) return push_local_public_and_private_keys(std::move(fresh), done);
        // After a failed push every own pair is published again, not only the new ones.
        auto [all_error, all] = keys_service.get_private_keys_for_identities(ids);
        if (all_error) return done(all_error);
        push_local_public_and_private_keys(std::move(all), done);
    });
}

void Key_Update_Service::push_local_public_and_private_keys(std::vector<Identity_Keys> pairs, Done_Callback done) {
    auto kept = std::make_shared<std::vector<Identity_Keys>>(std::move(pairs));
    root_.private_data_sync_manager().push_local_private_keys([this, kept, done](const std::error_code& error) {
        if (error) return done(error);
        account::run_guarded(done, [&](const Done_Callback& once) {
            std::vector<Identity_Public_Keys> public_keys;
            for (const auto& entry : *kept) {
                Identity_Public_Keys keys{entry.identity, {}};
                for (const auto& pair : entry.key_pairs) keys.public_keys.push_back({pair.public_key, pair.key_usage});
                if (!keys.public_keys.empty()) public_keys.push_back(std::move(keys));
            }
            push_public_keys_to_contacts(std::move(public_keys), once);
        });
    });
}

void Key_Update_Service::push_public_keys_to_contacts(std::vector<Identity_Public_Keys> keys, Done_Callback done) {
    auto message = std::make_unique<api::UpdatedUserKeys>();
    for (const auto& entry : keys) {
        auto* identity_keys = message->add_identity_keys();
        identity_keys->mutable_id()->set_identity(entry.identity.id);
        identity_keys->mutable_id()->set_datacenter(entry.identity.datacenter);
        for (const auto& key : entry.public_keys) {
            auto* public_key = identity_keys->add_public_keys();
            public_key->set_key_usage(messenger::keys::to_api_key_usage(key.key_usage));
            public_key->set_public_key(key.public_key.data(), key.public_key.size());
        }
    }
    IRpc* rpc = root_.rpc();
    if (rpc == nullptr) return done(make_client_error_code(client_errors::ILLEGAL_STATE));
    rpc->update_user_keys(std::move(message), [this, done](const std::error_code& error, std::shared_ptr<api::SuccessReply>) {
        if (!error) set_keys_unpublished(root_, false);
        done(error);
    });
}

void Key_Update_Service::pull_updated_contact_public_keys(Done_Callback done) {
    account::run_guarded(done, [this](const Done_Callback& once) {
        auto& contacts = dynamic_cast<contacts::Contacts_Service&>(root_.get_service(Service_Kind::CONTACTS));
        contacts.update_contact_list([this, once](std::error_code error) {
            if (error) return once(error);
            account::run_guarded(once, [&](const Done_Callback& answer) {
                auto& chats = dynamic_cast<chats::Chats_Service&>(root_.get_service(Service_Kind::CHATS));
                chats.on_chat_contacts_changed(answer);
            });
        });
    });
}

}  // namespace com::corvelant::messenger::lib::keys
