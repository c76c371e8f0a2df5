/*
 * Builds one alert message for the page from a kind number, using a fixed table of texts and sound
 * files. The kind serves both as the row index and, cast unchanged, as the protobuf enum value.
 */
#include "app/Notifications.h"

#include <stdexcept>

#include "web_api.pb.h"

namespace messenger::web {

com::corvelant::messenger::web::Notification make_notification(int kind, bool start) {
    struct Texts {
        const char* headline;
        const char* text;
        const char* sound_file;
    };
    // Row order is the kind number: kind 1 takes the second row, with chat_message_inbound.ogg. A
    // new row also needs the range check below widened.
    static constexpr Texts kTexts[] = {
        {"Chat Invite", "You've been invited to a chat!", "chat_invite.ogg"},
        {"Incoming Chat Message", "You've got a new chat message!", "chat_message_inbound.ogg"},
        {"", "", "chat_message_outbound.ogg"},
    };
    // Must stay ahead of the table reads, which index with kind directly.
    if (kind < 0 || kind > 2) throw std::invalid_argument("notification doesn't have an associated file.");
    com::corvelant::messenger::web::Notification notification;
    notification.set_notification(static_cast<com::corvelant::messenger::web::Notification_Type>(kind));
    notification.set_headline(kTexts[kind].headline);
    notification.set_text(kTexts[kind].text);
    notification.set_sound_file(kTexts[kind].sound_file);
    notification.set_start(start);
    return notification;
}

}  // namespace messenger::web
