// Push_Notification_Call: decodes one pushed item and calls the one of its three callbacks that
// the item names. Undecodable or unknown items are logged and dropped. Runs on the push client's
// thread; the callbacks are set before the handler is handed to the wrapper.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace com::corvelant::push {

class Push_Notification_Call_Base {
public:
    // The payload bytes of one pushed item.
    virtual void process(const std::string& payload) = 0;
    virtual ~Push_Notification_Call_Base() = default;
};

class Push_Notification_Call final : public Push_Notification_Call_Base {
public:
    std::function<void(bool relogin_neccessary)> on_sync_data_changed;
    std::function<void(bool relogin_neccessary)> on_session_expired;
    std::function<void(std::vector<std::string> kids)> on_contact_avatar_changed;

    // A callback left unset drops its items (logged).
    void process(const std::string& payload) override;
};

}  // namespace com::corvelant::push
