// MyCorvelant::Default_Items: the page's account state, the offline account (a default identity and
// a default hotkey profile), the nickname rule and where new items are stored. Keeps two plain
// pointers; page-call thread, or the server family's connect path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cv/mycv/my_corvelant.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace com::corvelant::client::ui {

class MyCorvelant::Default_Items {
public:

    Default_Items(sync::Sync* sync, MyCorvelant_UI_Callbacks* callbacks, std::function<std::string()> make_identity);

    // 1 (remote) while the account synchronises, else 0 (local).
    std::uint32_t new_item_location();
    // Shorter than 3 bytes: "___" appended; longer than 30: the first 26 bytes and "...".
    static std::string make_nickname(const std::string& text);
    // 0 with no identity and no account data, else 1.
    void get_account_state(const std::function<void(std::uint32_t)>& answer);
    // 0, or 1796 at the first failing step (what was added before stays).
    void setup_offline_account(const std::string& nickname, const std::function<void(std::uint32_t)>& answer);

    std::string create_identity_text() { return m_make_identity(); }

private:
    sync::Sync* m_sync;
    MyCorvelant_UI_Callbacks* m_ui_callbacks;
    std::function<std::string()> m_make_identity;
};

}  // namespace com::corvelant::client::ui
