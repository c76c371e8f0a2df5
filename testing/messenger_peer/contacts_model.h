// The back end's contact lists: one record per (own identity, contact identity) with the states
// accepted (1), invitation sent (2) and invitation received (3), and the invitation ids that tie
// the two sides of an invitation together. Changes send CONTACT notices to both accounts.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "contacts.pb.h"
#include "messenger_peer/model_host.h"

namespace messenger_peer {

class Contacts_Model {
public:
    explicit Contacts_Model(Model_Host& host) : host_(host) {}

    // The status of a contacts method, or nothing when `method` is not one.
    std::optional<grpc::Status> apply(const std::string& method, Model_Call& call);

    // Whether `identity` lists `contact` as an accepted contact.
    bool accepted(const std::string& identity, const std::string& contact) const;
    // The identities that list `identity` as an accepted contact.
    std::vector<std::string> accepted_by(const std::string& identity) const;

    // The records as JSON, and back (throws when the value is not such a record set).
    nlohmann::json save() const;
    void load(const nlohmann::json& kept);

private:
    using Key = std::pair<std::string, std::string>;  // (identity, contact identity)
    using Record = com::corvelant::messenger::api::contacts::Contact;

    grpc::Status invite(Model_Call& call);
    grpc::Status answer_invitation(Model_Call& call, bool accept);
    grpc::Status cancel(Model_Call& call);
    grpc::Status remove(Model_Call& call);
    grpc::Status update(Model_Call& call);
    grpc::Status list(Model_Call& call);
    // Drops both sides of a pair and tells both accounts.
    void drop_pair(const std::string& a, const std::string& b, const Fault& fault);
    void notify_pair(const std::string& a, const std::string& b, const Fault& fault);

    Model_Host& host_;
    std::map<Key, Record> records_;
    uint64_t next_invitation_ = 1;
};

}  // namespace messenger_peer
