#include "page_binding/real_update_backend.h"

#include "updater/file_ops.h"

namespace com::corvelant::client::ui {

namespace {

namespace updater = ::client::updater;

class RealUpdater final : public Updater {
public:
    template <class... Args>
    explicit RealUpdater(Args&&... args) : updater_(std::forward<Args>(args)...) {}
    std::string channel() const override { return updater_.channel(); }
    int state() const override { return static_cast<int>(updater_.state()); }
    std::string latest_information() const override { return updater_.latest_information(); }
    UpdateServerConfig server_config() const override {
        const auto config = updater_.configuration();
        return {config.scheme, config.host, config.path};
    }
    void check_now() override { updater_.check(); }
    bool last_check_failed() const override { return updater_.last_check_failed(); }
    std::uint64_t next_check_unix() const override { return updater_.next_check_unix(); }
    void stop() override { updater_.stop(); }

private:
    updater::Updater updater_;
};

class RealUpdateBackend final : public UpdateBackend {
public:
    RealUpdateBackend(updater::Updater_Options base, updater::Handoff_Seams handoff)
        : base_(std::move(base)), handoff_(std::move(handoff)) {}

    std::unique_ptr<Updater> create_updater(const std::string& channel, std::uint64_t build_number,
                                            const std::filesystem::path& program_folder,
                                            const std::filesystem::path& data_folder,
                                            const updater::Update_Defaults& defaults,
                                            std::function<void()> on_state_changed) override {
        updater::Updater_Options options = base_;
        options.defaults = defaults;
        return std::make_unique<RealUpdater>(channel, build_number, program_folder, data_folder,
                                             std::move(on_state_changed), std::move(options));
    }
    bool lock_file_exists(const std::filesystem::path& program_folder) override {
        return updater::is_update_locked(program_folder);
    }
    bool has_staged_patch(const std::filesystem::path& data_folder) override {
        return updater::has_staged_patch(data_folder);
    }
    bool start_patcher(const std::filesystem::path& data_folder, const std::filesystem::path& log_folder,
                       const std::filesystem::path& program_folder) override {
        return updater::start_patcher(data_folder, log_folder, program_folder, handoff_);
    }

private:
    const updater::Updater_Options base_;
    const updater::Handoff_Seams handoff_;
};

}  // namespace

std::shared_ptr<UpdateBackend> real_update_backend(updater::Updater_Options base, updater::Handoff_Seams handoff) {
    return std::make_shared<RealUpdateBackend>(std::move(base), std::move(handoff));
}

}  // namespace com::corvelant::client::ui
