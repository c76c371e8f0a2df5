#include "messenger_app_lib/src/push/push_system.h"

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "incoming/Incoming_Messages.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_client.h"
#include "root/Client_Root.h"

namespace api = com::corvelant::messenger::api;

namespace messenger::web {

std::shared_ptr<Corvelant_Push_System> Corvelant_Push_System::create(const std::string& endpoint,
                                                                     lib::IMessenger_Client* client,
                                                                     const std::string& token) {
    return create(std::make_unique<push::Grpc_Push_Client>(endpoint, token), client);
}

std::shared_ptr<Corvelant_Push_System> Corvelant_Push_System::create(std::unique_ptr<push::Push_Client> push_client,
                                                                     lib::IMessenger_Client* client) {
    return std::shared_ptr<Corvelant_Push_System>(new Corvelant_Push_System(std::move(push_client), client));
}

Corvelant_Push_System::Corvelant_Push_System(std::unique_ptr<push::Push_Client> push_client,
                                             lib::IMessenger_Client* client)
    : push_client_(std::move(push_client)), client_(client) {}

// The push client goes first: its destruction stops and joins its stream thread, so no callback
// runs while the logger goes.
Corvelant_Push_System::~Corvelant_Push_System() { push_client_.reset(); }

void Corvelant_Push_System::start() {
    const std::weak_ptr<Corvelant_Push_System> weak = weak_from_this();
    push_client_->set_on_token_rejected([weak] {
        if (auto self = weak.lock())
            lib::Log_Line(self->log_, __FILE__, __LINE__, lib::LOG_WARNING)
                << "push token has been rejected. No more push messages will be received.";
    });
    push_client_->set_on_connection_changed([weak] {
        if (auto self = weak.lock())
            lib::Log_Line(self->log_, __FILE__, __LINE__, lib::LOG_INFO)
                << (self->push_client_->is_connected() ? "connected to" : "disconnected from") << " push system.";
    });
    push_client_->set_on_message([weak](const std::string& payload) {
        if (auto self = weak.lock()) self->received_push_message(payload);
    });
    push_client_->set_on_log([weak](const std::string& text) {
        if (auto self = weak.lock()) lib::Log_Line(self->log_, __FILE__, __LINE__, lib::LOG_INFO) << text;
    });
    push_client_->start();
}

void Corvelant_Push_System::stop() {
    stopped_.store(true);
    push_client_->stop();
}

void Corvelant_Push_System::received_push_message(const std::string& payload) {
    if (stopped_.load()) {
        lib::Log_Line(log_, __FILE__, __LINE__, lib::LOG_INFO) << "push message dropped: the push system is stopped";
        return;
    }
    api::NotifyPriority notice;
    if (!notice.ParseFromString(payload)) {
        lib::Log_Line(log_, __FILE__, __LINE__, lib::LOG_WARNING) << "failed parsing of incoming push message";
        return;
    }
    // Only the kind, the reference, the error and the extra content travel on.
    api::NotifyPriority carried;
    carried.set_notify_type(notice.notify_type());
    carried.set_ref_id(notice.ref_id());
    carried.set_error(notice.error());
    if (notice.has_extra_content()) *carried.mutable_extra_content() = notice.extra_content();
    if (client_ == nullptr) {
        lib::Log_Line(log_, __FILE__, __LINE__, lib::LOG_WARNING)
            << "push message dropped: no messenger client";
        return;
    }
    auto self = shared_from_this();
    client_->send_message(std::make_shared<lib::External_Message_Push_Update>(std::move(carried)),
                          [self](lib::Message_Ptr reply) {
                              auto* empty = dynamic_cast<lib::External_Message_Empty*>(reply.get());
                              if (empty == nullptr) {
                                  lib::Log_Line(self->log_, __FILE__, __LINE__, lib::LOG_WARNING)
                                      << "unexpected reply to an incoming push message";
                                  return;
                              }
                              if (empty->error)
                                  lib::Log_Line(self->log_, __FILE__, __LINE__, lib::LOG_WARNING)
                                      << "error during handling of incoming push message: "
                                      << empty->error.message();
                          });
}

Push_System_Factory corvelant_push_system_factory() {
    return [](const std::string& endpoint, lib::IMessenger_Client* client, const std::string& token) {
        return std::shared_ptr<Push_System_Interface>(Corvelant_Push_System::create(endpoint, client, token));
    };
}

}  // namespace messenger::web
