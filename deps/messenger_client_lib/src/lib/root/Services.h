// The eight services of the library in list order; those not built yet keep the base hooks.
#pragma once

#include <string>

#include "chats/Chats_Service.h"
#include "contacts/Contacts_Service.h"
#include "filestorage/File_Storage_Service.h"
#include "incoming/Incoming_Service.h"
#include "keys/Key_Update_Service.h"
#include "keys/Keys_Service.h"
#include "outgoing/Outgoing_Service.h"
#include "messenger_client_lib/src/lib/presence/Presence_Service.h"
#include "root/Internal_Service.h"

namespace com::corvelant::messenger::lib {

enum class Service_Kind : int {
    CHATS = 0,
    CONTACTS = 1,
    INCOMING = 2,
    KEYS = 3,
    KEY_UPDATE = 4,
    PRESENCE = 5,
    OUTGOING = 6,
    FILE_STORAGE = 7,
};


}  // namespace com::corvelant::messenger::lib
