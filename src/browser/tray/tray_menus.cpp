/*
 * Derives the tray's icon and which mute entries are enabled from the own client's variables on
 * all voice connections. tray_add_menus fills one Shared, which the menu actions, the listeners
 * and TrayMenus all work through; only TrayMenus and jobs in flight hold it strongly. An
 * own-variable or connect-status event triggers a fresh read of the library over all connections,
 * while a talk event picks the icon from its own status. Menu actions write to the library and
 * leave the tray alone, so entries and icon follow through the listeners.
 */
#include "tray/tray_menus.h"

#include <optional>
#include <vector>

#include "app_logger/app_logger.h"
#include "page_binding/cv_binding_browser.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

// Own-client variables the tray reads and sets.
constexpr std::size_t kTalking = 4;
constexpr std::size_t kInputMuted = 5;
constexpr std::size_t kOutputMuted = 6;
// Read for the icon only; the output entries read and write kOutputMuted instead.
constexpr std::size_t kOutputOnlyMuted = 7;
constexpr std::size_t kInputHardware = 8;
constexpr std::size_t kOutputHardware = 9;

std::size_t hardware_variable(bool input) { return input ? kInputHardware : kOutputHardware; }
// The output side uses variable 7 here because connection_state checks variable 6 for both
// directions.
std::size_t mute_variable(bool input) { return input ? kInputMuted : kOutputOnlyMuted; }

// An empty result keeps a failed read apart from a variable that really holds 0.
std::optional<int> own_int(const VoiceLibApi& api, std::uint64_t id, std::size_t variable) {
    int value = 0;
    if (api.getClientSelfVariableAsInt(id, variable, &value) != cverr::ok) return std::nullopt;
    return value;
}

// The state of a direction on one connection; nothing when a read fails.
std::optional<TrayAudioState> connection_state(const VoiceLibApi& api, std::uint64_t id, bool input) {
    int status = 0;
    if (api.getConnectionStatus(id, &status) != cverr::ok) return std::nullopt;
    // Tested before any own variable is read, so a connection with status 0 counts as a state and
    // not as a failed read.
    if (status == 0) return TrayAudioState::not_connected;
    const auto hardware = own_int(api, id, hardware_variable(input));
    if (!hardware) return std::nullopt;
    // Hardware comes before mute: a direction that is both closed and muted reports hardware_off.
    if (*hardware == 0) return TrayAudioState::hardware_off;
    const auto muted = own_int(api, id, mute_variable(input));
    if (!muted) return std::nullopt;
    if (*muted != 0) return TrayAudioState::muted;
    // Read for input as well: with variable 5 at 0 and variable 6 at 1, the input still counts as
    // muted.
    const auto output_muted = own_int(api, id, kOutputMuted);
    if (!output_muted) return std::nullopt;
    return *output_muted != 0 ? TrayAudioState::muted : TrayAudioState::active;
}

// The state of a direction over all connections; nothing when a read fails.
std::optional<TrayAudioState> overall_state(const VoiceLibApi& api, bool input) {
    const auto listed = bind_helpers::get_server_connection_handler_list(api, /*destroy_disconnected=*/false);
    if (listed.error != cverr::ok) return std::nullopt;
    // With no connections at all this starting value is the result.
    TrayAudioState state = TrayAudioState::not_connected;
    for (const std::uint64_t id : listed.ids) {
        const auto one = connection_state(api, id, input);
        // One failed read voids the whole result, unless an earlier connection was already active
        // and ended the loop.
        if (!one) return std::nullopt;
        if (*one == TrayAudioState::active) return TrayAudioState::active;
        // Relies on the numeric order of TrayAudioState: hardware_off (1) on one connection and
        // muted (2) on another give muted. A new enumerator must take its place in that ranking.
        if (static_cast<int>(*one) > static_cast<int>(state)) state = *one;
    }
    return state;
}

}  // namespace

// State shared by the menu actions, the listeners and TrayMenus. A queued job can keep it in
// existence after TrayMenus has gone, which is why it carries the alive flag.
struct TrayMenus::Shared {
    // Not owned; the tray has to outlive every job that can still run.
    cvplatform::I_Tray* tray = nullptr;
    // Weak: a tray job still queued when the program ends must not keep the binding alive. The
    // voice library's function table is a copy; jobs only run while the binding is held.
    CVBindingWeak binding;
    VoiceLibApi voice;
    UiPoster post;
    // Ids returned by add_menu_item, stored before the first refresh or listener can use them.
    std::uint32_t mute_output = 0, unmute_output = 0, mute_input = 0, unmute_input = 0;
    bool alive = true;  // UI thread only

    const VoiceLibApi& api() const { return voice; }

    // The fallback when the library's state cannot be read: no entry stays enabled on the strength
    // of an outdated state.
    void reset() {
        for (const std::uint32_t id : {mute_output, unmute_output, mute_input, unmute_input})
            tray->set_menu_item_enabled(id, false);
        tray->set_icon("");
    }

    // Picks one icon for all connections. An active input decides between talking and normal
    // without regard to the output; otherwise the first matching state in the chain below wins.
    void refresh_icon() {
        const auto output = overall_state(api(), /*input=*/false);
        const auto input = overall_state(api(), /*input=*/true);
        if (!output || !input) {
            reset();
            return;
        }
        if (*input == TrayAudioState::active) {
            // Listed again because overall_state returns only a state, not the connections behind
            // it.
            const auto listed = bind_helpers::get_server_connection_handler_list(api(), false);
            if (listed.error != cverr::ok) {
                reset();
                return;
            }
            bool talking = false;
            for (const std::uint64_t id : listed.ids) {
                int status = 0;
                // Only the success of the status read matters here, not its value; if it fails,
                // the talking flag is not read and the tray is reset.
                const auto flag = api().getConnectionStatus(id, &status) == cverr::ok
                                      ? own_int(api(), id, kTalking)
                                      : std::nullopt;
                if (!flag) {
                    reset();
                    return;
                }
                // No early exit once talking is found, so a failed read on a later connection
                // still resets the tray.
                talking = talking || *flag != 0;
            }
            tray->set_icon(talking ? "client_talking.ico" : "client_normal.ico");
            return;
        }
        // Hardware states rank above mutes, and output above input within each pair. With output
        // muted and input hardware_off, the second test matches and the icon is
        // input_muted_hardware.ico.
        if (*output == TrayAudioState::hardware_off)
            tray->set_icon("output_muted_hardware.ico");
        else if (*input == TrayAudioState::hardware_off)
            tray->set_icon("input_muted_hardware.ico");
        else if (*output == TrayAudioState::muted)
            tray->set_icon("output_muted.ico");
        else if (*input == TrayAudioState::muted)
            tray->set_icon("input_muted.ico");
        else
            tray->set_icon("");
    }

    // Enables "mute" if some connection is unmuted and "unmute" if some connection is muted. Two
    // connections reading "0" and "1" enable both entries; an empty or failed listing disables
    // both.
    void refresh_entries(bool input) {
        bool unmuted_somewhere = false, muted_somewhere = false;
        const auto listed = bind_helpers::get_server_connection_handler_list(api(), false);
        if (listed.error == cverr::ok) {
            for (const std::uint64_t id : listed.ids) {
                const auto text = bind_helpers::get_client_self_variable_as_string(api(), id,
                                                                                   input ? kInputMuted : kOutputMuted);
                // A connection that cannot be read counts for neither entry, unlike in
                // refresh_icon, where a failed read resets everything.
                if (text.error != cverr::ok) continue;
                (text.text == "0" ? unmuted_somewhere : muted_somewhere) = true;
                // Both answers are known, so further connections cannot change the result.
                if (unmuted_somewhere && muted_somewhere) break;
            }
        }
        tray->set_menu_item_enabled(input ? mute_input : mute_output, unmuted_somewhere);
        tray->set_menu_item_enabled(input ? unmute_input : unmute_output, muted_somewhere);
    }

    // Used as a probe: the text is dropped and only the success of the read counts.
    bool reads_as_text(std::uint64_t id, std::size_t variable) {
        return bind_helpers::get_client_self_variable_as_string(api(), id, variable).error == cverr::ok;
    }

    void on_own_variable(int variable) {
        if (variable == static_cast<int>(kInputMuted)) refresh_entries(true);
        if (variable == static_cast<int>(kOutputMuted)) refresh_entries(false);
        // The range 5 to 9 covers the mute and hardware variables. kTalking (4) is left out, as
        // talk changes arrive through on_talk_status.
        if (variable >= 5 && variable <= 9) refresh_icon();
    }

    // Acts on status 4 and 0 only. At 4, a direction's entries are refreshed only if its mute
    // variable can be read on this connection, so a failed read leaves them as they were.
    void on_connect_status(std::uint64_t id, int status) {
        if (status == 4) {
            if (reads_as_text(id, kOutputMuted)) {
                refresh_entries(false);
                refresh_icon();
            }
            if (reads_as_text(id, kInputMuted)) {
                refresh_entries(true);
                refresh_icon();
            }
            refresh_icon();
        } else if (status == 0) {
            refresh_icon();
        }
    }

    void on_talk_status(std::uint64_t id, int status) {
        if (status == 1) {
            tray->set_icon("client_talking.ico");
        } else if (status == 0) {
            // The normal icon is set only when this connection's input is active; otherwise the
            // icon already showing a mute or hardware state stays.
            if (connection_state(api(), id, /*input=*/true) == TrayAudioState::active) tray->set_icon("client_normal.ico");
        }
    }

    // Applies the value to every listed connection and flushes each one before moving on. Result
    // codes are ignored, so one refusing connection does not stop the others.
    void set_all(std::size_t variable, int value, const char* log_text) {
        const auto listed = bind_helpers::get_server_connection_handler_list(api(), false);
        if (listed.error == cverr::ok) {
            for (const std::uint64_t id : listed.ids) {
                (void)api().setClientSelfVariableAsInt(id, variable, value);
                (void)api().flushClientSelfUpdates(id, nullptr);
            }
        }
        // The text goes in as an argument, so braces in it would not be read as format fields.
        app_log(spdlog::level::debug, "{}", log_text);
    }
};

TrayMenus::TrayMenus(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

TrayMenus::~TrayMenus() {
    // The binding may already be gone, and its listeners with it; then there is nothing to
    // unregister.
    if (const CefRefPtr<CVBindingBrowser> binding = shared_->binding.lock()) {
        binding->setOwnVariableListener(nullptr);
        binding->setConnectStatusListener(nullptr);
        binding->setTalkStatusListener(nullptr);
    }
    // Jobs already queued hold Shared strongly, so they test this flag rather than the pointer. It
    // needs no lock because it is written and read on the UI thread only.
    shared_->alive = false;
}

void TrayMenus::refresh_icon() { shared_->refresh_icon(); }
void TrayMenus::refresh_entries(bool input) { shared_->refresh_entries(input); }

std::unique_ptr<TrayMenus> tray_add_menus(cvplatform::I_Tray& tray, CVBindingBrowser& binding, UiPoster post_to_ui) {
    auto shared = std::make_shared<TrayMenus::Shared>();
    shared->tray = &tray;
    shared->binding = binding.weak();
    shared->voice = binding.voiceLib();
    // Weak, so that callbacks kept by the tray do not extend the life of Shared.
    shared->post = std::move(post_to_ui);
    // The actions run on the UI thread from the menu; the tray outlives its items.
    const auto action = [weak = std::weak_ptr<TrayMenus::Shared>(shared)](std::size_t variable, int value,
                                                                          const char* log_text) {
        // log_text is captured as a bare pointer and read at each click, so callers must pass a
        // string literal or other text that lasts as long as the entry.
        return [weak, variable, value, log_text] {
            const auto held = weak.lock();
            if (!held || !held->alive) return;
            // The locked binding stays held while set_all runs, which the copied function table
            // depends on.
            if (const auto binding = held->binding.lock()) held->set_all(variable, value, log_text);
        };
    };
    shared->mute_output = tray.add_menu_item("Mute output", action(kOutputMuted, 1, "Tray: Mute output all"));
    shared->unmute_output = tray.add_menu_item("Unmute output", action(kOutputMuted, 0, "Tray: Unmute output all"));
    (void)tray.add_menu_item("SEP", nullptr);
    shared->mute_input = tray.add_menu_item("Mute input", action(kInputMuted, 1, "Tray: Mute input all"));
    shared->unmute_input = tray.add_menu_item("Unmute input", action(kInputMuted, 0, "Tray: Unmute input all"));

    // Without a capturing connection there is no first refresh, and entries and icon wait for the
    // first event.
    if (const std::uint64_t capturing = bind_helpers::find_capturing_connection(binding.voiceLib()); capturing != 0) {
        for (const bool input : {true, false}) {
            if (!shared->reads_as_text(capturing, input ? kInputMuted : kOutputMuted)) continue;
            shared->refresh_entries(input);
            shared->refresh_icon();
        }
    }

    // Listener work goes to the UI thread; it does nothing once the menus are gone.
    const auto post = [weak = std::weak_ptr<TrayMenus::Shared>(shared)](std::function<void(TrayMenus::Shared&)> work) {
        const auto held = weak.lock();
        // Calling an empty std::function would throw, so an unset poster drops the work.
        if (!held || !held->post) return;
        // The job takes a strong reference, so Shared still exists when it runs; alive and the
        // binding are checked then, since both can change while it waits.
        held->post([held, work = std::move(work)] {
            if (!held->alive) return;
            if (const auto binding = held->binding.lock()) work(*held);
        });
    };
    // Only the variable's number is passed on; the handler reads current values itself, so events
    // arriving in quick succession cannot apply an old one.
    binding.setOwnVariableListener([post](std::uint64_t, int variable, const std::string&, const std::string&) {
        post([variable](TrayMenus::Shared& s) { s.on_own_variable(variable); });
    });
    binding.setConnectStatusListener([post](std::uint64_t id, int status, int, bool replay) {
        // Replayed statuses are dropped before anything is posted.
        if (replay) return;
        post([id, status](TrayMenus::Shared& s) { s.on_connect_status(id, status); });
    });
    binding.setTalkStatusListener([post](std::uint64_t id, int status) {
        post([id, status](TrayMenus::Shared& s) { s.on_talk_status(id, status); });
    });
    // The lambdas above hold weak references, so this hands over the only lasting strong one.
    return std::make_unique<TrayMenus>(std::move(shared));
}

}  // namespace com::corvelant::client::ui
