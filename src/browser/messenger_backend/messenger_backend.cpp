#include "messenger_backend/messenger_backend.h"

#include "app_logger/app_logger.h"
#include "cv/sync/facade/sync.h"
#include "ui/messenger.h"

namespace com::corvelant::client::ui {

namespace {

class ProgramMessenger final : public Messenger {
public:
    ProgramMessenger(MessengerRecordHandler records, const BindingFolders& folders)
        : messenger_(std::move(records), folders.data.string(), folders.program.string(), folders.logs.string()) {}

    void init(const Messenger_Config& config, sync::Sync& sync) override {
        try {
            // The account uuid, the stored login hash and the presence token; all three or none.
            messenger_.init(config, [&sync](::messenger::ui::Account_Credentials& credentials) {
                const auto [account_id, login_hash, token] = sync.get_messenger_credentials();
                if (account_id.empty() || login_hash.empty() || token.empty()) return false;
                credentials.account_id = account_id;
                credentials.login_hash = login_hash;
                credentials.token = token;
                return true;
            });
        } catch (const std::exception& error) {
            // The rest of the program runs on; the messenger answers "Not initialised".
            app_log(spdlog::level::err, "the messenger could not start: {}", error.what());
        }
    }
    void call_method(const std::string& name, const std::string& params, const std::string& return_id) override {
        messenger_.call_method(name, params, return_id);
    }
    void shutdown() override { messenger_.shutdown(); }
    mycorvelant::global_presence::Global_Presence_Service* presence_service() override { return &messenger_; }

private:
    ::messenger::ui::Messenger messenger_;
};

}  // namespace

std::function<std::unique_ptr<Messenger>(MessengerRecordHandler, const BindingFolders&)> program_messenger_factory() {
    return [](MessengerRecordHandler records, const BindingFolders& folders) -> std::unique_ptr<Messenger> {
        return std::make_unique<ProgramMessenger>(std::move(records), folders);
    };
}

}  // namespace com::corvelant::client::ui
