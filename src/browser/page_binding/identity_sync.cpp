#include "page_binding/identity_sync.h"

#include "app_logger/app_logger.h"
#include "page_binding/identity_facts.h"
#include "page_binding/return_codes.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {
// A version-4 style uuid text from the process-wide random source.
std::string new_uuid() {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string letters = make_random_id(32);
    std::string out;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        out.push_back(kHex[static_cast<unsigned char>(letters[i]) & 15]);
    }
    out[14] = '4';
    return out;
}
}  // namespace

std::vector<IdentityRecord> IdentitySync::get_identities() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return identities_;
}

void IdentitySync::ensure_default_items(const std::string& nickname, const std::function<void()>& done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (identities_.empty()) {
            char* text = nullptr;
            const std::uint32_t error = api_.createIdentity ? api_.createIdentity(&text) : voice_error::undefined;
            if (error == voice_error::ok && text && *text) {
                IdentityRecord record;
                record.uuid = new_uuid();
                record.identity = text;
                record.name = "Default";
                record.nickname = nickname;
                record.is_default = true;
                identities_.push_back(std::move(record));
            } else {
                app_log(spdlog::level::err, "the default identity could not be made: error {}", error);
            }
            if (text) api_.freeMemory(text);
        }
    }
    if (done) done();
}

void IdentitySync::add(IdentityRecord record) {
    std::lock_guard<std::mutex> lock(mutex_);
    identities_.push_back(std::move(record));
}

IdentityRecord IdentitySync::get_identity(const std::string& uuid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& record : identities_)
        if (record.uuid == uuid) return record;
    return {};
}

bool IdentitySync::update_identity(const IdentityRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& stored : identities_)
        if (!record.uuid.empty() && stored.uuid == record.uuid) {
            stored = record;
            return true;
        }
    return false;
}

IdentityFacts identity_facts(const VoiceLibApi& api, const IdentityRecord& record) {
    IdentityFacts facts;
    const auto uid = bind_helpers::identity_to_unique_id(api, record.identity);
    if (uid.error == voice_error::ok)
        facts.unique_id = uid.text;
    else
        app_log(spdlog::level::err, "Couldn't get unique identity: {}", uid.error);
    int level = 0;
    const std::uint32_t error = api.getIdentitySecurityLevel
                                    ? api.getIdentitySecurityLevel(record.identity.c_str(), &level)
                                    : voice_error::undefined;
    if (error == voice_error::ok)
        facts.quality = level;
    else
        app_log(spdlog::level::err, "Couldn't get identity quality: {}", error);
    return facts;
}

IdentityAddResult IdentitySync::add_identities(std::vector<IdentityRecord> records) {
    IdentityAddResult result;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& record : records) {
        bool known = false;
        for (const auto& stored : identities_) known = known || stored.identity == record.identity;
        if (known) {
            result.refused.push_back(std::move(record));
            continue;
        }
        record.uuid = new_uuid();
        identities_.push_back(record);
        result.added.push_back(std::move(record));
    }
    return result;
}

void IdentitySync::store_account_data() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++account_data_requests_;
}

std::size_t IdentitySync::account_data_requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return account_data_requests_;
}

}  // namespace com::corvelant::client::ui
