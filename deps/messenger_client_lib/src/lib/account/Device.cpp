#include "messenger_client_lib/src/lib/account/Device.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Client_Root.h"

#include "incoming.pb.h"
#include "messages.pb.h"
#include "user_notification.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::account {
namespace {

void fill_random(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        done += static_cast<size_t>(got);
    }
}
}  // namespace

std::string make_random_uuid_string() {
    uint8_t bytes[16];
    fill_random(bytes, sizeof(bytes));
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    text.reserve(36);
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
        if (i == 3 || i == 5 || i == 7 || i == 9) text += '-';
    }
    return text;
}

Device::Device(Client_Root& root, const Periodic_Timer_Factory& timers, std::string id,
               device::Device_Type type, std::string token, device::Push_Service_Type push_service)
    : id_(std::move(id)),
      device_type_(type),
      token_(std::move(token)),
      push_service_type_(push_service),
      heartbeat_timer_(timers(kHeartbeatIntervalMs, [this] { do_send_heartbeat(); })),
      device_validity_timer_(timers(kValidityIntervalMs, [this] { do_update_device_validity(); })),
      log_("Device"),
      root_(root) {
    Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "ctor";
    device_validity_timer_->start();
    heartbeat_timer_->start();
}

Device::~Device() {
    Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "dtor";
    heartbeat_timer_.reset();
    device_validity_timer_.reset();
}

void Device::stop_timers() {
    heartbeat_timer_->stop();
    device_validity_timer_->stop();
}

void Device::do_send_heartbeat() {
    IRpc* rpc = root_.rpc();
    if (rpc == nullptr) return;
    rpc->heartbeat(std::make_unique<api::BeatIn>(),
                   [weak = weak_from_this()](const std::error_code&, std::shared_ptr<api::BeatOut>) {
                       if (auto self = weak.lock()) Log_Line(self->log_, __FILE__, __LINE__, LOG_INFO) << "heartbeat";
                   });
}

void Device::do_update_device_validity() {
    IRpc* rpc = root_.rpc();
    if (rpc == nullptr) return;
    auto request = std::make_unique<api::DeviceId>();
    request->set_device_guid(id_);
    rpc->update_device_validity(
        std::move(request), [weak = weak_from_this()](const std::error_code& error,
                                                      std::shared_ptr<api::DeviceValidityInfoReply> reply) {
            auto self = weak.lock();
            if (!self) return;
            if (error) {
                Log_Line(self->log_, __FILE__, __LINE__, LOG_WARNING)
                    << "Error when updating device validity: " << error.category().name() << ":"
                    << error.value();
            } else if (reply && reply->is_valid()) {
                Log_Line(self->log_, __FILE__, __LINE__, LOG_INFO) << "Updated device validity";
            } else {
                Log_Line(self->log_, __FILE__, __LINE__, LOG_WARNING)
                    << "Error when updating device validity: device not valid";
            }
        });
}

void Device::update_push_data(std::function<void(const std::error_code&)> callback) {
    IRpc* rpc = root_.rpc();
    if (rpc == nullptr) {
        callback(make_client_error_code(client_errors::ILLEGAL_STATE));
        return;
    }
    auto request = std::make_unique<api::DeviceId>();
    request->set_device_guid(id_);
    rpc->get_push_token(std::move(request), [weak = weak_from_this(), callback](
                                                const std::error_code& error,
                                                std::shared_ptr<api::GetPushTokenReply> reply) {
        auto self = weak.lock();
        if (!self) {
            // Replaced meanwhile: the caller still hears once, and nothing else is touched.
            callback(make_client_error_code(client_errors::ILLEGAL_STATE));
            return;
        }
        if (error) {
            Log_Line(self->log_, __FILE__, __LINE__, LOG_WARNING)
                << "Error when fetching the desktop push token: " << error.category().name() << ":"
                << error.value();
            callback(error);
            return;
        }
        if (!reply || reply->token().empty()) {
            Log_Line(self->log_, __FILE__, __LINE__, LOG_WARNING)
                << "getPushToken returned empty token but no error";
            callback(make_client_error_code(client_errors::ILLEGAL_STATE));
            return;
        }
        self->token_ = reply->token();
        auto info = std::make_unique<api::UpdatePushMessageInfoRequest>();
        info->mutable_device_id()->set_device_guid(self->id_);
        info->set_push_service(static_cast<api::PushServiceType>(self->push_service_type_));
        info->set_device_type(static_cast<api::DeviceType>(self->device_type_));
        info->set_token("");
        IRpc* rpc = self->root_.rpc();
        if (rpc == nullptr) {
            callback(make_client_error_code(client_errors::ILLEGAL_STATE));
            return;
        }
        rpc->update_push_message_info(
            std::move(info), [weak, callback](const std::error_code& error, std::shared_ptr<api::SuccessReply>) {
                if (auto self = weak.lock(); self && error) {
                    Log_Line(self->log_, __FILE__, __LINE__, LOG_WARNING)
                        << "Error when updating push info: " << error.category().name() << ":"
                        << error.value();
                }
                callback(error ? error : std::error_code());
            });
    });
}

}  // namespace com::corvelant::messenger::lib::account
