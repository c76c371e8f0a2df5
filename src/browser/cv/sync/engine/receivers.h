// The engine's two callback receivers: they turn the account manager's and the sync library's
// reports into listener events by id. Every walk holds the listener registry (nested walks on the
// reporting thread run inside that hold).
//
// Threads: the libraries' threads (in this system, the account manager's I/O thread).
#pragma once

#include <memory>
#include <string>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "collision_handler.h"
#include "sync/sync_client_lib.h"
#include "sync_events.h"

namespace com::corvelant::client::ui::sync {

class Sync_Impl;

class AccountManagerFuncPtr final : public acc::IAccount_Manager_Func_Ptr {
public:
    explicit AccountManagerFuncPtr(SyncEventHandler& registry) : registry_(registry) {}

    void on_common_result(acc::Error_Common result, acc::Payload_Ptr payload) override;
    void on_status_changed(acc::Account_Status status) override;
    void on_management_result(acc::Management_Error result, acc::Payload_Ptr payload) override;
    void on_management_text_result(acc::Management_Error result, const interfaces::IConst_String& text,
                                   acc::Payload_Ptr payload) override;
    void on_client_update_request(acc::Client_Update_Request request) override;
    void on_password_required() override;
    void on_management_string_result(acc::Management_Error result, std::string text, acc::Payload_Ptr payload) override;

private:
    SyncEventHandler& registry_;
};

class SyncClientLibFuncPtr final : public cs::ISync_Client_Lib_Func_Ptr {
public:
    SyncClientLibFuncPtr(SyncEventHandler& registry, std::shared_ptr<Collision_Handler> collisions, Sync_Impl& engine)
        : registry_(registry), collisions_(std::move(collisions)), engine_(engine) {}

    void on_sync_error(cs::Sync_Error_Type error) override;
    void on_sync_status(cs::Sync_Status status) override;
    void on_item_events(const interfaces::IConst_Vector<const cs::IItem_Event*>& events) override;
    void on_collision_event_Ptr(const cs::IConst_Collision& collision) override;

private:
    SyncEventHandler& registry_;
    std::shared_ptr<Collision_Handler> collisions_;
    Sync_Impl& engine_;
};

}  // namespace com::corvelant::client::ui::sync
