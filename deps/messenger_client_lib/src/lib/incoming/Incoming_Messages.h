// The push notice the application layer hands the library for each notification of the push
// system (type 17); answered with External_Message_Empty.
#pragma once

#include "root/External_Message.h"

#include "messages.pb.h"

namespace com::corvelant::messenger::lib {

class External_Message_Push_Update final : public External_Message {
public:
    explicit External_Message_Push_Update(api::NotifyPriority notice) : notification(std::move(notice)) {}
    int type_id() const override { return 17; }
    api::NotifyPriority notification;
};

}  // namespace com::corvelant::messenger::lib
