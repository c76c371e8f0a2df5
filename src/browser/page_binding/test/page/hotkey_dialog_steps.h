// What a person does in Settings > Hotkeys, for tests on the program's page: open it from the
// toolbar, click into the keys field with the real pointer (the X server's test extension) and
// read what the recorder shows. The input service's passes are driven by the test.
#pragma once

#include <string>

#include "client_ui_page_host.h"
#include "input/input_manager.h"
#include "x_key_injector.h"

namespace binding_page {

class HotkeyDialogHost : public ClientUiPageHost {
protected:
    // Waits until no key is down in the input service's providers, then runs a pass so the
    // service holds none either (the deadline only bounds a hang).
    void Settle() {
        com::corvelant::client::ui::input::InputManager* input = binding->hotkeyInput();
        ASSERT_TRUE(RunUntil([&] {
            return input->provider("Keyboard")->pressed().empty() && input->provider("Mouse")->pressed().empty();
        }));
        input->runPass();
    }
    // Settings > Hotkeys, opened from the toolbar, once its profiles are listed.
    void OpenHotkeys() {
        Execute("document.getElementById('toolbar-settings').click();"
                "document.querySelector('[data-section=settings-hotkeys]').click();");
        ASSERT_EQ(When("profiles", "document.getElementById('hotkey-profile').options.length > 0",
                       "document.getElementById('hotkey-profile').options.length"),
                  "1");
    }
    static std::string Recording() {
        return "(document.getElementById('hotkey-keys').getAttribute('data-recording') === 'true')";
    }
    static std::string Keys() { return "document.getElementById('hotkey-keys').value"; }
    // A real click into the keys field starts its recording; a pass with nothing held ends the
    // recording's warm-up, so the keys pressed next count as new. `round` names the wait.
    void StartRecordingByClick(Injector& inject, const std::string& round) {
        Settle();
        ASSERT_TRUE(inject.clickPage(PagePoint("hotkey-keys")));
        ASSERT_EQ(When("recording-" + round, "document.getElementById('hotkey-keys').getAttribute('data-started') === 'true'",
                       "1"),
                  "1");
        Settle();
    }
};

}  // namespace binding_page
