// MyCorvelant::Server_Updater: hands the account-service id, the account-id certificate and the
// own avatar record to the voice servers the user is connected to, or takes the id back from them.
// Only connections started with their "send_mycvid" connect parameter true are ever told anything.
//
// Holds two pointers and no state: it runs on its caller's thread (the page-call thread, the
// account manager's callback thread, the glue's worker or the voice library's callback thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cv/mycv/my_corvelant.h"

namespace com::corvelant::client::ui {

class MyCorvelant::Server_Updater {
public:
    // The voice data flags: send the signed badges, the avatar even when they are empty.
    static constexpr int kSendEmptyBadges = 1;
    static constexpr int kSendEmptyAvatar = 2;

    Server_Updater(sync::Sync* sync, MyCorvelant* mycorvelant) : m_sync(sync), m_mycorvelant(mycorvelant) {}

    // The account-id data the voice library presents to a server (empty while logged out).
    std::string get_mycvid();
    // For each of `connections` that may be told: the id (when given), then the certificate and
    // the avatar record. Nothing without connections.
    void send_account_data(const std::optional<std::string>& id, const std::vector<std::uint64_t>& connections);
    // For each of `connections` that may be told: takes the id back, then sends the certificate
    // with `flags` (which empty values are sent all the same: bit 0 badges, bit 1 avatar).
    void refresh_account_data(const std::vector<std::uint64_t>& connections, std::uint32_t flags);

private:
    // The connections among `connections` whose connect record says "send_mycvid", in the order
    // of `connections`.
    std::vector<std::uint64_t> qualifying(const std::vector<std::uint64_t>& connections) const;
    void send_data(std::uint64_t connection, const std::string& certificate, const std::string& avatar, int flags);

    sync::Sync* m_sync;
    MyCorvelant* m_mycorvelant;
};

// Runs `job` with the container's updater and the binding core's connection set; does nothing
// when the container holds no updater.
using Updater_Job = std::function<void(MyCorvelant::Server_Updater&, const std::vector<std::uint64_t>&)>;
void with_updater(MyCorvelant* mycorvelant, const Updater_Job& job);

}  // namespace com::corvelant::client::ui
