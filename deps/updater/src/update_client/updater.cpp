#include "update_client/updater.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "corvelant_common_lib/src/encryption/sha.h"
#include "update_client/update_folder.h"
#include "updater/file_ops.h"
#include "updater/patch.h"
#include "updater_log/updater_log.h"

namespace client::updater {

namespace fs = std::filesystem;
namespace net = boost::asio;

namespace {

constexpr const char* UPDATE_OS = "linux";
constexpr const char* UPDATE_ARCH = "x64";
// Code of a download that ended without an HTTP answer.
constexpr int32_t NO_ANSWER = 444;

// True when the file holds exactly the listed number of bytes with the listed SHA-512.
bool matches_listing(const fs::path& path, const Listed_Patch& listed) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    corvenative_crypto::Sha<512> sha;
    std::vector<char> buffer(64 * 1024);
    uint64_t total = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<size_t>(in.gcount());
        total += got;
        if (total > listed.length) return false;
        sha.update(buffer.data(), got);
    }
    if (in.bad() || total != listed.length) return false;
    const auto digest = sha.finish();
    return std::equal(digest.begin(), digest.end(), listed.sha512.begin());
}

}  // namespace

std::optional<std::string> read_entire_file(const fs::path& path, uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || static_cast<uint64_t>(in.gcount()) > limit) return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

void rename_creating_parents(const fs::path& from, const fs::path& to, std::error_code& error) {
    error.clear();
    if (to.has_parent_path()) {
        fs::create_directories(to.parent_path(), error);
        if (error) return;
    }
    fs::rename(from, to, error);
}

Updater::Updater(std::string channel, uint64_t current_version, fs::path install_folder, fs::path data_folder,
                 std::function<void()> on_state_changed, Updater_Options options)
    : m_channel(std::move(channel)),
      m_current_version(current_version),
      m_install_folder(std::move(install_folder)),
      m_data_folder(std::move(data_folder)),
      m_on_state_changed(std::move(on_state_changed)),
      m_options(std::move(options)),
      m_latest_version(current_version),
      m_work(m_loop.get_executor()),
      m_timer(m_loop) {
    m_next_check = now();
    m_first_due = m_next_check + m_options.first_check_delay;
    arm_timer(m_options.tick_period);
    m_thread = std::thread([this] {
        // A step that throws is logged; the loop, and with it the Updater, goes on.
        for (;;) {
            try {
                m_loop.run();
                return;
            } catch (const std::exception& error) {
                ::updater::logger()->error("updater step failed: {}", error.what());
            } catch (...) {
                ::updater::logger()->error("updater step failed: unknown error");
            }
        }
    });
}

Updater::~Updater() {
    stop();
    m_pending_download.reset();
    if (!m_downloaded_patch.empty()) {
        std::error_code ignored;
        fs::remove(m_downloaded_patch, ignored);
    }
    m_timer.cancel();
}

void Updater::stop() {
    std::call_once(m_stop_once, [this] {
        m_stopping = true;
        m_loop.stop();
        if (!m_thread.joinable()) return;
        if (m_thread.get_id() == std::this_thread::get_id()) {
            ::updater::logger()->error("the updater was stopped on its own thread");
            m_thread.detach();
            return;
        }
        m_thread.join();
    });
}

void Updater::check() {
    net::post(m_loop, [this] {
        m_next_check = now();
        m_first_due = std::min(m_first_due, m_next_check);
        // Cancels the pending wait, whose callback then runs at once; with no wait pending (a
        // timer error ended the Updater's activity) nothing runs.
        m_timer.expires_after(std::chrono::nanoseconds(0));
    });
}

std::string Updater::latest_information() const {
    std::lock_guard lock(m_information_mutex);
    return m_latest_information;
}

Update_Server_Config Updater::configuration() const {
    return read_server_config(m_data_folder, m_channel, m_options.defaults);
}

std::chrono::steady_clock::time_point Updater::now() const {
    return m_options.steady_now ? m_options.steady_now() : std::chrono::steady_clock::now();
}

void Updater::arm_timer(std::chrono::nanoseconds delay) {
    m_timer.expires_after(delay);
    m_timer.async_wait([this](const boost::system::error_code& ec) { on_timer(ec); });
}

void Updater::on_timer(const boost::system::error_code& ec) {
    if (ec && ec != net::error::operation_aborted) {
        ::updater::logger()->error("received unexpected '{}' in updater thread", ec.message());
        ++m_ticks;
        return;
    }
    if (m_stopping) return;
    if (now() >= m_first_due && !has_staged_patch(m_data_folder)) {
        try {
            run_steps();
        } catch (const std::exception& error) {
            ::updater::logger()->error("updater step failed: {}", error.what());
        }
    }
    ++m_ticks;
    arm_timer(m_options.tick_period);
}

void Updater::run_steps() {
    if (state() == Update_State::finished) set_state(Update_State::idle);
    if (state() == Update_State::idle) run_information_step();
    if (state() == Update_State::download) run_download_step();
    if (state() == Update_State::validate) run_validation_step();
}

uint64_t Updater::unix_now() const {
    return m_options.unix_seconds ? m_options.unix_seconds()
                                  : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                              std::chrono::system_clock::now().time_since_epoch())
                                                              .count());
}

void Updater::end_check(bool failed) {
    const auto until = std::chrono::duration_cast<std::chrono::seconds>(m_next_check - now()).count();
    m_next_check_unix.store(unix_now() + static_cast<uint64_t>(std::max<int64_t>(0, until)));
    m_last_check_failed.store(failed);
    if (failed && m_on_state_changed) m_on_state_changed();
}

void Updater::set_state(Update_State state) {
    m_state.store(state);
    if (m_on_state_changed) m_on_state_changed();
}

fs::path Updater::update_folder() {
    std::error_code error;
    fs::path folder = open_update_folder(m_data_folder, error);
    if (error)
        ::updater::logger()->error("the update folder in {} cannot be used: {}", m_data_folder.string(),
                                   error.message());
    return folder;
}

Download_Result Updater::take_download_result() {
    auto pending = std::move(m_pending_download);
    try {
        return pending->result().get();
    } catch (const std::exception& error) {
        const std::string reason = error.what();
        return Download_Failed{NO_ANSWER, reason.empty() ? "unknown" : reason};
    } catch (...) {
        return Download_Failed{NO_ANSWER, "unknown"};
    }
}

void Updater::run_information_step() {
    if (now() >= m_next_check) {
        m_next_check += m_options.check_period;
        Update_Server_Config config = configuration();
        if (auto fault = request_config_fault(config)) {
            ::updater::logger()->error("update check refused: {}", *fault);
            end_check(/*failed=*/true);
        } else if (fs::path folder = update_folder(); !folder.empty()) {
            Download_Limits limits = m_options.download_limits;
            limits.folder = folder;
            limits.body_limit_bytes = MAX_INFO_BYTES;
            const Download_Request request = make_info_request(config, OS_LINUX, ARCH_X64, config.channel);
            try {
                m_pending_download = m_options.download ? m_options.download(m_loop, request, limits)
                                                        : download(m_loop, request, limits);
            } catch (const std::exception&) {
                m_pending_download = std::make_shared<Mock_Downloader>(std::current_exception());
            }
            m_request_config = std::move(config);
        } else {
            end_check(/*failed=*/true);  // the update folder is not usable (logged)
        }
    }
    if (!m_pending_download) return;
    if (m_pending_download->result().wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    const Download_Result result = take_download_result();
    if (const auto* failed = std::get_if<Download_Failed>(&result)) {
        ::updater::logger()->warn("download of patch information failed: {}, reason: {}", failed->code,
                                  failed->reason);
        end_check(/*failed=*/true);
        return;
    }
    const fs::path path = std::get<Download_Success>(result).path;
    const std::optional<std::string> text = read_entire_file(path, MAX_INFO_BYTES);
    std::error_code removed;
    fs::remove(path, removed);
    if (removed) ::updater::logger()->warn("unable to delete {}: {}", path.string(), removed.message());
    if (text && parse_patch_information(*text)) {
        m_differential = true;
        end_check(/*failed=*/false);
        set_state(m_latest_version.load() > m_current_version ? Update_State::download : Update_State::idle);
    } else {
        end_check(/*failed=*/true);
        ::updater::logger()->warn("parsing of patch information failed");
    }
}

bool Updater::parse_patch_information(const std::string& text) {
    if (!m_request_config) return false;
    const std::string& channel = m_request_config->channel;
    const fs::path folder = update_folder();
    if (folder.empty()) return false;
    const uint64_t floor = read_release_floor(folder, channel);
    const uint64_t now_seconds =
        m_options.unix_seconds
            ? m_options.unix_seconds()
            : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    Manifest_Result verified = verify_release_manifest(text, now_seconds, UPDATE_OS, UPDATE_ARCH, channel, floor);
    if (!verified.manifest) return false;
    m_manifest = std::move(*verified.manifest);
    m_manifest_config = m_request_config;
    m_latest_version = m_manifest->version;
    {
        std::lock_guard lock(m_information_mutex);
        m_latest_information = text;
    }
    std::error_code error;
    raise_release_floor(folder, channel, m_manifest->version, error);
    if (error) ::updater::logger()->warn("unable to record the release floor of {}: {}", channel, error.message());
    return true;
}

void Updater::patch_unusable(const char* why) {
    if (m_differential) {
        ::updater::logger()->warn("unable to use differential patch ({}), falling back to full patch", why);
        m_differential = false;
        set_state(Update_State::download);
    } else {
        ::updater::logger()->error("unable to use full patch ({}), aborting", why);
        set_state(Update_State::idle);
    }
}

void Updater::run_download_step() {
    if (!m_pending_download) {
        if (!m_manifest || !m_manifest_config) return set_state(Update_State::idle);
        const uint64_t from = m_differential ? m_current_version : 0;
        const uint64_t to = m_latest_version.load();
        const std::string name = patch_file_name(from, to);
        const auto listed = m_manifest->patches.find(name);
        if (listed == m_manifest->patches.end()) {
            // Nothing the manifest does not vouch for is fetched: a 404 without a request.
            ::updater::logger()->warn("download of patch failed: 404, reason: {} is not listed in the release manifest",
                                      name);
            if (m_differential) {
                m_differential = false;
                return run_download_step();
            }
            return set_state(Update_State::idle);
        }
        const fs::path folder = update_folder();
        if (folder.empty()) return set_state(Update_State::idle);
        Download_Limits limits = m_options.download_limits;
        limits.folder = folder;
        limits.body_limit_bytes = listed->second.length;
        const Download_Request request = make_patch_request(*m_manifest_config, OS_LINUX, ARCH_X64, from, to);
        try {
            m_pending_download = m_options.download ? m_options.download(m_loop, request, limits)
                                                    : download(m_loop, request, limits);
        } catch (const std::exception&) {
            m_pending_download = std::make_shared<Mock_Downloader>(std::current_exception());
        }
        m_patch_from = from;
    }
    if (m_pending_download->result().wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    const Download_Result result = take_download_result();
    if (const auto* failed = std::get_if<Download_Failed>(&result)) {
        ::updater::logger()->warn("download of patch failed: {}, reason: {}", failed->code, failed->reason);
        if (failed->code == 404 && m_differential) {
            m_differential = false;
            return run_download_step();
        }
        return set_state(Update_State::idle);
    }
    const std::string path = std::get<Download_Success>(result).path;
    const auto listed = m_manifest->patches.find(patch_file_name(m_patch_from, m_latest_version.load()));
    if (listed == m_manifest->patches.end() || !matches_listing(path, listed->second)) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return patch_unusable("its length or SHA-512 differs from the release manifest");
    }
    m_downloaded_patch = path;
    set_state(Update_State::validate);
}

void Updater::run_validation_step() {
    const fs::path path = m_downloaded_patch;
    const Release_Expectation expected{UPDATE_OS, UPDATE_ARCH, m_manifest_config ? m_manifest_config->channel : "",
                                       m_patch_from, m_latest_version.load()};
    bool valid = false;
    {
        std::ifstream in(path, std::ios::binary);
        valid = in && validate_patch(in, m_install_folder, expected);
    }
    if (valid) {
        const fs::path destination = staged_patch_path(m_data_folder);
        std::error_code error;
        rename_creating_parents(path, destination, error);
        if (error) {
            ::updater::logger()->error("unable to save patch to {}: {}", destination.string(), error.message());
            set_state(Update_State::idle);
        } else {
            set_state(Update_State::finished);
        }
    } else {
        patch_unusable("the patch check failed");
    }
    std::error_code ignored;
    fs::remove(path, ignored);
    m_downloaded_patch.clear();
}

}  // namespace client::updater
