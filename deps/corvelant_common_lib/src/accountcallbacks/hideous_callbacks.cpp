/*
 * Keeps two callback objects in one process-wide registry and forwards calls to them under a
 * reader-writer lock. Installing and removing take the lock exclusively, while forwarding holds it
 * shared for the whole call, so a swap waits until running calls have returned. With an empty slot
 * the forwarding methods return false.
 */
#include "accountcallbacks/hideous_callbacks.h"

#include <mutex>
#include <shared_mutex>

namespace com::corvelant3::cv_common {

using com::corvelant::interfaces::IHideous_Callbacks_Account_Management;
using com::corvelant::interfaces::IHideous_Callbacks_Integration;

Hideous_Callbacks_Registry& Hideous_Callbacks_Registry::instance() {
    // The language runs this initialisation once, even when several threads arrive together.
    static Hideous_Callbacks_Registry registry;
    return registry;
}

void Hideous_Callbacks_Registry::set_account_management_callbacks(
    std::unique_ptr<IHideous_Callbacks_Account_Management> callbacks) {
    std::unique_lock lock(m_lock);
    // Passing null empties the slot, after which calls that need it return false.
    m_account_management.swap(callbacks);
    // the replaced object is deleted here, under the lock, so no call of it is still running
}

void Hideous_Callbacks_Registry::set_integration_callbacks(std::unique_ptr<IHideous_Callbacks_Integration> callbacks) {
    std::unique_lock lock(m_lock);
    m_integration.swap(callbacks);
}

bool Hideous_Callbacks_Registry::remove_account_management_callbacks(
    const IHideous_Callbacks_Account_Management* expected) {
    // Declared before the lock and so destroyed after it: the removed object's destructor runs
    // once the lock is released.
    std::unique_ptr<IHideous_Callbacks_Account_Management> removed;
    std::unique_lock lock(m_lock);
    if (!expected || m_account_management.get() != expected) return false;
    removed.swap(m_account_management);
    return true;
}

bool Hideous_Callbacks_Registry::remove_integration_callbacks(const IHideous_Callbacks_Integration* expected) {
    std::unique_ptr<IHideous_Callbacks_Integration> removed;
    std::unique_lock lock(m_lock);
    // Without the null test, a null `expected` would match an empty slot and report a removal.
    if (!expected || m_integration.get() != expected) return false;
    removed.swap(m_integration);
    return true;
}

bool Hideous_Callbacks_Registry::check_account_id_data(int reason) {
    std::shared_lock lock(m_lock);
    if (!m_account_management) return false;
    m_account_management->check_account_id_data(reason);
    return true;
}

bool Hideous_Callbacks_Registry::request_user_subscription_info(
    const std::string& request_data, IHideous_Callbacks_Integration::Subscription_Reply reply) {
    std::shared_lock lock(m_lock);
    if (!m_integration) return false;
    // The lock covers this call only; a reply that the object stores for later runs without it.
    m_integration->request_user_subscription_info(request_data, std::move(reply));
    return true;
}

bool Hideous_Callbacks_Registry::get_serialized_user_integration_types(IHideous_Callbacks_Integration::Types_Reply reply) {
    std::shared_lock lock(m_lock);
    if (!m_integration) return false;
    m_integration->get_serialized_user_integration_types(std::move(reply));
    return true;
}

}  // namespace com::corvelant3::cv_common
