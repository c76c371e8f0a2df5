// The page's "on_notification" alerts: a kind, fixed texts and the name of a sound file.
#pragma once

namespace com::corvelant::messenger::web {
class Notification;
}

namespace messenger::web {

enum class Notification_Kind : int { chat_invite_in = 0, chat_message_in = 1, chat_message_out = 2 };

// Kinds outside 0 to 2 throw std::invalid_argument "notification doesn't have an associated file.".
com::corvelant::messenger::web::Notification make_notification(int kind, bool start);

}  // namespace messenger::web
