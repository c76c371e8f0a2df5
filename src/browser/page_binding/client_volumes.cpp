#include "page_binding/client_volumes.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "strings/strings_json.h"
#include "task_runner/task_runner.h"

namespace com::corvelant::client::ui {

using json = nlohmann::json;

struct ClientVolumeStore::State {
    json value;  // null until loaded or first changed
    bool dirty = false;
};

namespace {

// A row nested too deep is taken as a damaged one: written out again, it would overflow the stack.
json parse_stored(const std::optional<std::string>& text) {
    if (!text || !strings::json_depth_within(*text)) return nullptr;
    json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return nullptr;
    for (auto& [uid, member] : parsed.items())
        if (member.is_number_float()) member = json{{"volume", member.get<double>()}};
    return parsed;
}

bool empty_member(const json& member) { return member.is_null() || ((member.is_object() || member.is_array()) && member.empty()); }

// Removes `key` from the uid's member, and the member when it is then empty.
void forget(json& value, const std::string& uid, const char* key) {
    if (!value.is_object()) return;
    const auto found = value.find(uid);
    if (found == value.end()) return;
    if (found->is_object()) found->erase(key);
    if (empty_member(*found)) value.erase(found);
}

// Sets `key` in the uid's member, which becomes an object when it is none.
void remember(json& value, const std::string& uid, const char* key, json item) {
    if (!value.is_object()) value = json::object();
    json& member = value[uid];
    if (!member.is_object()) member = json::object();
    member[key] = std::move(item);
}

}  // namespace

ClientVolumeStore::ClientVolumeStore(ShellClock& clock, const Load& load, Save save)
    : save_(std::move(save)), state_(std::make_unique<State>()), saver_(std::make_unique<TaskRunner>(clock)) {
    state_->value = parse_stored(load ? load() : std::nullopt);
}

ClientVolumeStore::~ClientVolumeStore() {
    saver_.reset();  // a waiting save is dropped, a running one finishes
    bool dirty = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dirty = state_->dirty;
    }
    if (dirty) save_now();
}

ClientVolumeStore::Setting ClientVolumeStore::get(const std::string& uid) const {
    Setting setting;
    std::lock_guard<std::mutex> lock(mutex_);
    const json& value = state_->value;
    if (!value.is_object()) return setting;
    const auto found = value.find(uid);
    if (found == value.end() || !found->is_object()) return setting;
    if (const auto volume = found->find("volume"); volume != found->end() && volume->is_number_float())
        setting.volume = static_cast<float>(volume->get<double>());
    if (const auto mute = found->find("mute"); mute != found->end() && mute->is_boolean())
        setting.mute = mute->get<bool>();
    return setting;
}

bool ClientVolumeStore::set_volume(const std::string& uid, double volume_db) {
    if (!std::isfinite(volume_db)) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (volume_db != 0.0)
            remember(state_->value, uid, "volume", json(volume_db));
        else
            forget(state_->value, uid, "volume");
        state_->dirty = true;
    }
    changed();
    return true;
}

void ClientVolumeStore::set_mute(const std::vector<std::string>& uids, bool mute) {
    if (uids.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& uid : uids) {
            if (mute)
                remember(state_->value, uid, "mute", json(true));
            else
                forget(state_->value, uid, "mute");
        }
        state_->dirty = true;
    }
    changed();
}

std::string ClientVolumeStore::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Identifiers come from servers: bytes that are not UTF-8 are replaced rather than refused.
    return state_->value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

void ClientVolumeStore::changed() {
    // Outside the lock: a save that is running takes it, and run() waits for that save.
    saver_->run([this] { save_now(); }, kSaveDelayMs);
}

void ClientVolumeStore::save_now() {
    std::string text_to_save;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text_to_save = state_->value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
        state_->dirty = false;
    }
    if (save_) save_(text_to_save);
}

}  // namespace com::corvelant::client::ui
