// Client_Root's two back-end clients and the handlers behind the datacenter client's hooks.
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <stdexcept>

#include "certs/Root_Ca_Bundle.h"
#include "root/Client_Root.h"
#include "messenger_client_lib/src/lib/rpc/Rpc_Factory.h"

namespace com::corvelant::messenger::lib {

namespace {
constexpr int kLookupPort = 9200;
constexpr int kDatacenterPort = 9000;
}  // namespace

std::string Client_Root::client_root_certificates() const {
    return root_certificates_.empty() ? make_root_ca_bundle() : root_certificates_;
}

std::error_code Client_Root::do_lookup_rpc_init(const std::string& domain) {
    if (domain.empty())
        throw std::runtime_error("Trying to create the lookup RPC with empty domain string!");
    if (lookup_rpc_ && lookup_domain_ == domain) return {};
    lookup_rpc_.reset();
    lookup_domain_ = domain;
    const std::string target = (boost::format("messenger-lookup.%s:%d") % domain % kLookupPort).str();
    lookup_rpc_ = make_lookup_rpc(io_, target, insecure_channels_, client_root_certificates(),
                                  backend_endpoints_);
    return lookup_rpc_->setup_channel();
}

std::error_code Client_Root::do_rpc_init(const account::Credentials& credentials,
                                         const account::Auth_Data& auth_data,
                                         const std::string& datacenter) {
    if (datacenter.empty())
        throw std::runtime_error("Trying to create the datacenter RPC with empty datacenter string!");
    if (credentials.username.empty() || credentials.password_hash.empty())
        throw std::runtime_error("Trying to create the datacenter RPC with missing credentials");
    // One account at a time: another account never runs over this one's connection and token.
    const std::string account = credentials.username + '\n' + datacenter;
    if (rpc_ && rpc_account_ == account) return {};
    close_rpc();
    rpc_account_ = account;
    const std::string target = (boost::format("%s:%d") % datacenter % kDatacenterPort).str();
    rpc_ = make_datacenter_rpc(io_, target, insecure_channels_, client_root_certificates(),
                               backend_endpoints_);
    if (rpc_wrapper_) rpc_ = rpc_wrapper_(std::move(rpc_));
    // The hooks run on the client's thread: each only posts its handler to the worker.
    rpc_->set_network_state_callback([this](bool online) {
        boost::asio::post(*io_, [this, online] { handle_network_state(online); });
    });
    rpc_->set_server_information_callback([this] {
        boost::asio::post(*io_, [this] { account_manager_->on_server_data_available(); });
    });
    rpc_->set_invalid_credentials_callback([this] {
        boost::asio::post(*io_, [this] { account_manager_->on_user_not_found(); });
    });
    rpc_->set_antiflood_state_callback([this](int seconds) {
        boost::asio::post(*io_, [this, seconds] { handle_anti_flood_state(seconds); });
    });
    rpc_->set_antiflood_wait_callback([this](int seconds) {
        boost::asio::post(*io_, [this, seconds] { handle_anti_flood_retry(seconds); });
    });
    return rpc_->setup_channel(credentials, auth_data, interface_version());
}

void Client_Root::close_rpc() {
    rpc_.reset();
    rpc_account_.clear();
}

void Client_Root::handle_network_state(bool online) {
    if (account_initialised_) {
        for (auto& entry : services_) {
            if (online)
                entry.service->on_network_online();
            else
                entry.service->on_network_offline();
        }
    }
    emit_ui_event("network_state", std::make_shared<External_Message_Network_State>(online));
}

void Client_Root::handle_anti_flood_state(int seconds) {
    emit_ui_event("antiflood_state", std::make_shared<External_Message_Anti_Flood_State>(seconds));
}

void Client_Root::handle_anti_flood_retry(int seconds) {
    if (!account_initialised_) return;
    for (auto& entry : services_) entry.service->on_anti_flood_retry(seconds);
}

}  // namespace com::corvelant::messenger::lib
