// The account side's callbacks towards the voice library, and the process-wide registry that
// holds them. The account side installs its objects (the registry owns them, replacing and
// deleting earlier ones); the voice library calls them through the registry under its shared
// lock, so an object is never deleted while one of its calls runs. A callback must not install
// objects into the registry from inside a call (the lock is not recursive).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rwlock/rw_lock.h"

namespace com::corvelant::interfaces {

class IHideous_Callbacks_Account_Management {
public:
    virtual ~IHideous_Callbacks_Account_Management() = default;
    // The account-id revocation list was downloaded again: check the stored account-id data.
    virtual void check_account_id_data(int reason) = 0;
};

class IHideous_Callbacks_Integration {
public:
    using Subscription_Reply = std::function<void(const std::string& info, uint32_t retry_delay_seconds)>;
    using Types_Reply = std::function<void(const std::string& serialized_types)>;

    virtual ~IHideous_Callbacks_Integration() = default;
    // The user's integration subscription info for a server's request data (possibly empty), and
    // the delay after which to ask again (0: no new request); at once or later, on any thread.
    virtual void request_user_subscription_info(const std::string& request_data, Subscription_Reply reply) = 0;
    // The user's integration types in serialized form; at once or later, on any thread.
    virtual void get_serialized_user_integration_types(Types_Reply reply) = 0;
};

}  // namespace com::corvelant::interfaces

namespace com::corvelant3::cv_common {

class Hideous_Callbacks_Registry {
public:
    // The process-wide registry, made on first use with both slots empty.
    static Hideous_Callbacks_Registry& instance();

    void set_account_management_callbacks(
        std::unique_ptr<com::corvelant::interfaces::IHideous_Callbacks_Account_Management> callbacks);
    void set_integration_callbacks(std::unique_ptr<com::corvelant::interfaces::IHideous_Callbacks_Integration> callbacks);
    // Deletes the installed object only when it is `expected` (a later owner's object stays);
    // a call of it that is running ends first. True when it was removed. Its owner calls this
    // before it goes, so the voice library never calls into a destroyed owner.
    bool remove_account_management_callbacks(
        const com::corvelant::interfaces::IHideous_Callbacks_Account_Management* expected);
    bool remove_integration_callbacks(const com::corvelant::interfaces::IHideous_Callbacks_Integration* expected);

    // Calls the account-management object's check with `reason`; false when none is installed.
    bool check_account_id_data(int reason);
    // Hands the request to the integration object; false (and the reply is dropped uncalled)
    // when none is installed.
    bool request_user_subscription_info(
        const std::string& request_data,
        com::corvelant::interfaces::IHideous_Callbacks_Integration::Subscription_Reply reply);
    // As above for the integration types; without an object the reply never runs.
    bool get_serialized_user_integration_types(
        com::corvelant::interfaces::IHideous_Callbacks_Integration::Types_Reply reply);

private:
    RwLock m_lock;
    std::unique_ptr<com::corvelant::interfaces::IHideous_Callbacks_Account_Management> m_account_management;
    std::unique_ptr<com::corvelant::interfaces::IHideous_Callbacks_Integration> m_integration;
};

}  // namespace com::corvelant3::cv_common
