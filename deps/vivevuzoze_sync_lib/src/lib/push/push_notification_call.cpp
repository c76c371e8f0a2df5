#include "vivevuzoze_sync_lib/src/lib/push/push_notification_call.h"

#include "corvelog/log.h"
#include "mycorvelant_push.pb.h"

namespace com::corvelant::push {

namespace {

namespace wire = com::corvelant::mycorvelant::proto::push;

void log(const char* text, int level) {
    writeLogEntry(std::string("process push notification: ") + text, level, "", 0);
}

// A callback the account manager did not install drops the item instead of ending the process.
template <typename Callback, typename... Args>
void call(const Callback& callback, Args&&... args) {
    if (callback)
        callback(std::forward<Args>(args)...);
    else
        log("no handler installed for this notification", LogLevel_INFO);
}

}  // namespace

void Push_Notification_Call::process(const std::string& payload) {
    log("start processing", LogLevel_DEBUG);
    wire::PushNotification notification;
    if (!notification.ParseFromString(payload)) {
        log("received message has invalid format", LogLevel_INFO);
        return;
    }
    const google::protobuf::Any& any = notification.payload();
    if (any.Is<wire::SimpleNotification>()) {
        wire::SimpleNotification simple;
        if (!any.UnpackTo(&simple)) {
            log("generic format invalid", LogLevel_INFO);
            return;
        }
        switch (simple.type()) {
        case wire::SIMPLE_NOTIFICATION_SYNC_DATA_CHANGED:
            call(on_sync_data_changed, simple.relogin_neccessary());
            break;
        case wire::SIMPLE_NOTIFICATION_SESSION_EXPIRED:
            call(on_session_expired, simple.relogin_neccessary());
            break;
        default:
            log("invalid generic type", LogLevel_INFO);
            break;
        }
    } else {
        wire::ContactAvatarChanged changed;
        if (!any.Is<wire::ContactAvatarChanged>() || !any.UnpackTo(&changed)) {
            log("payload unknown", LogLevel_INFO);
            return;
        }
        std::vector<std::string> kids(changed.kid().begin(), changed.kid().end());
        call(on_contact_avatar_changed, std::move(kids));
    }
    log("successfully handled push notification", LogLevel_DEBUG);
}

}  // namespace com::corvelant::push
