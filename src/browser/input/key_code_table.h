// One row per physical key: its codes in each system's code set, and the code the hotkey service
// uses for it (the Windows virtual-key code; 0 where the key has none). Stored hotkeys and recorded
// keys use the result codes; keys recorded on other systems are converted through this table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace com::corvelant::client::ui::input {

struct KeyCodeRow {
    uint32_t usb_usage;   // HID usage page in bits 16-31, usage id in bits 0-15
    uint32_t win_scan;    // set-1 scan code; 0xE0xx for extended keys; 0 where none
    uint32_t win_vk;      // Windows virtual-key code; bit 20 marks the keypad Enter; 0 where none
    uint32_t x11;         // X11 (XKB) key code, the evdev code plus 8; 0 where none
    uint32_t mac;         // macOS key code; 65535 where none
    uint32_t result;      // the code the service uses
};

enum class KeyColumn { Windows, X11, Mac };

constexpr uint32_t kNoX11Code = 0;
constexpr uint32_t kNoMacCode = 65535;
// The keypad Enter: 13 with bit 20 set, unlike the main Enter (13).
constexpr uint32_t kKeypadEnter = 13u | (1u << 20);

extern const KeyCodeRow key_code_table[];
extern const std::size_t key_code_table_size;

// The result code of the first row whose value in `column` equals `code`; 0 when none does.
uint32_t convertKeyCode(uint32_t code, KeyColumn column);

}  // namespace com::corvelant::client::ui::input
