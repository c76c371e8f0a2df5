#include "cv/mycv/server_updater.h"

#include <climits>

#include "app_logger/app_logger.h"
#include "cv/sync/facade/sync.h"

namespace com::corvelant::client::ui {

namespace {

// A blob as the voice library takes it; one beyond its length type is not sent at all.
bool fits(const std::string& bytes) { return bytes.size() <= static_cast<std::size_t>(INT_MAX); }

const void* data_or_null(const std::string& bytes) { return bytes.empty() ? nullptr : bytes.data(); }

}  // namespace

void with_updater(MyCorvelant* mycorvelant, const Updater_Job& job) {
    MyCorvelant::Server_Updater* updater = mycorvelant ? mycorvelant->server_updater() : nullptr;
    if (updater == nullptr) return;
    const auto& connection_ids = mycorvelant->host().connection_ids;
    job(*updater, connection_ids ? connection_ids() : std::vector<std::uint64_t>());
}

std::string MyCorvelant::Server_Updater::get_mycvid() { return m_sync ? m_sync->get_mycvid() : std::string(); }

std::vector<std::uint64_t> MyCorvelant::Server_Updater::qualifying(
    const std::vector<std::uint64_t>& connections) const {
    std::vector<std::uint64_t> out;
    if (connections.empty() || m_mycorvelant == nullptr || !m_mycorvelant->host().send_mycvid_flags) return out;
    const auto flags = m_mycorvelant->host().send_mycvid_flags();
    for (const std::uint64_t id : connections) {
        const auto found = flags.find(id);
        if (found != flags.end() && found->second) out.push_back(id);
    }
    return out;
}

void MyCorvelant::Server_Updater::send_data(std::uint64_t connection, const std::string& certificate,
                                            const std::string& avatar, int flags) {
    const VoiceLibApi& voice = m_mycorvelant->host().voice;
    if (!voice.updateMyCorvelantData) return;
    if (!fits(certificate) || !fits(avatar)) {
        app_log(spdlog::level::err, "connection {}: the account data is too large to send", connection);
        return;
    }
    (void)voice.updateMyCorvelantData(connection, data_or_null(certificate), static_cast<int>(certificate.size()),
                                      nullptr, 0, data_or_null(avatar), static_cast<int>(avatar.size()), flags);
}

void MyCorvelant::Server_Updater::send_account_data(const std::optional<std::string>& id,
                                                    const std::vector<std::uint64_t>& connections) {
    const std::vector<std::uint64_t> targets = qualifying(connections);
    if (targets.empty() || m_sync == nullptr) return;
    const std::string avatar = m_sync->get_own_avatar();
    const std::string certificate = m_sync->get_user_certificate();
    const VoiceLibApi& voice = m_mycorvelant->host().voice;
    for (const std::uint64_t connection : targets) {
        if (id && voice.updateMyCorvelantId) (void)voice.updateMyCorvelantId(connection, id->c_str());
        send_data(connection, certificate, avatar, 0);
    }
}

void MyCorvelant::Server_Updater::refresh_account_data(const std::vector<std::uint64_t>& connections,
                                                       std::uint32_t flags) {
    const std::vector<std::uint64_t> targets = qualifying(connections);
    if (targets.empty() || m_sync == nullptr) return;
    const std::string certificate = m_sync->get_user_certificate();
    const VoiceLibApi& voice = m_mycorvelant->host().voice;
    for (const std::uint64_t connection : targets) {
        if (voice.updateMyCorvelantId) (void)voice.updateMyCorvelantId(connection, nullptr);
        send_data(connection, certificate, std::string(), static_cast<int>(flags));
    }
}

}  // namespace com::corvelant::client::ui
