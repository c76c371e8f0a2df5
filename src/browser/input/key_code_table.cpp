// The key code table: one row per physical key, from the published code sets (USB HID usages,
// Windows set-1 scan codes and virtual-key codes, X11 key codes = evdev codes plus 8, macOS key
// codes). The result column is the Windows virtual-key code.
#include "input/key_code_table.h"

namespace com::corvelant::client::ui::input {

namespace {
constexpr uint32_t N = kNoMacCode;
constexpr uint32_t kb(uint32_t id) { return 0x070000u | id; }
constexpr uint32_t sys(uint32_t id) { return 0x010000u | id; }
constexpr uint32_t cons(uint32_t id) { return 0x0C0000u | id; }
}  // namespace

#define K(usage, scan, vk, x11, mac) {usage, scan, vk, x11, mac, vk}

const KeyCodeRow key_code_table[] = {
    // Letters
    K(kb(0x04), 0x1E, 65, 38, 0),   K(kb(0x05), 0x30, 66, 56, 11),  K(kb(0x06), 0x2E, 67, 54, 8),
    K(kb(0x07), 0x20, 68, 40, 2),   K(kb(0x08), 0x12, 69, 26, 14),  K(kb(0x09), 0x21, 70, 41, 3),
    K(kb(0x0A), 0x22, 71, 42, 5),   K(kb(0x0B), 0x23, 72, 43, 4),   K(kb(0x0C), 0x17, 73, 31, 34),
    K(kb(0x0D), 0x24, 74, 44, 38),  K(kb(0x0E), 0x25, 75, 45, 40),  K(kb(0x0F), 0x26, 76, 46, 37),
    K(kb(0x10), 0x32, 77, 58, 46),  K(kb(0x11), 0x31, 78, 57, 45),  K(kb(0x12), 0x18, 79, 32, 31),
    K(kb(0x13), 0x19, 80, 33, 35),  K(kb(0x14), 0x10, 81, 24, 12),  K(kb(0x15), 0x13, 82, 27, 15),
    K(kb(0x16), 0x1F, 83, 39, 1),   K(kb(0x17), 0x14, 84, 28, 17),  K(kb(0x18), 0x16, 85, 30, 32),
    K(kb(0x19), 0x2F, 86, 55, 9),   K(kb(0x1A), 0x11, 87, 25, 13),  K(kb(0x1B), 0x2D, 88, 53, 7),
    K(kb(0x1C), 0x15, 89, 29, 16),  K(kb(0x1D), 0x2C, 90, 52, 6),
    // Digits 1..9, 0
    K(kb(0x1E), 0x02, 49, 10, 18),  K(kb(0x1F), 0x03, 50, 11, 19),  K(kb(0x20), 0x04, 51, 12, 20),
    K(kb(0x21), 0x05, 52, 13, 21),  K(kb(0x22), 0x06, 53, 14, 23),  K(kb(0x23), 0x07, 54, 15, 22),
    K(kb(0x24), 0x08, 55, 16, 26),  K(kb(0x25), 0x09, 56, 17, 28),  K(kb(0x26), 0x0A, 57, 18, 25),
    K(kb(0x27), 0x0B, 48, 19, 29),
    // Enter, Escape, Backspace, Tab, Space, punctuation, Caps Lock
    K(kb(0x28), 0x1C, 13, 36, 36),  K(kb(0x29), 0x01, 27, 9, 53),   K(kb(0x2A), 0x0E, 8, 22, 51),
    K(kb(0x2B), 0x0F, 9, 23, 48),   K(kb(0x2C), 0x39, 32, 65, 49),  K(kb(0x2D), 0x0C, 189, 20, 27),
    K(kb(0x2E), 0x0D, 187, 21, 24), K(kb(0x2F), 0x1A, 219, 34, 33), K(kb(0x30), 0x1B, 221, 35, 30),
    K(kb(0x31), 0x2B, 220, 51, 42), K(kb(0x32), 0x2B, 220, 0, N),   K(kb(0x33), 0x27, 186, 47, 41),
    K(kb(0x34), 0x28, 222, 48, 39), K(kb(0x35), 0x29, 192, 49, 50), K(kb(0x36), 0x33, 188, 59, 43),
    K(kb(0x37), 0x34, 190, 60, 47), K(kb(0x38), 0x35, 191, 61, 44), K(kb(0x39), 0x3A, 20, 66, 57),
    // F1..F12
    K(kb(0x3A), 0x3B, 112, 67, 122), K(kb(0x3B), 0x3C, 113, 68, 120), K(kb(0x3C), 0x3D, 114, 69, 99),
    K(kb(0x3D), 0x3E, 115, 70, 118), K(kb(0x3E), 0x3F, 116, 71, 96),  K(kb(0x3F), 0x40, 117, 72, 97),
    K(kb(0x40), 0x41, 118, 73, 98),  K(kb(0x41), 0x42, 119, 74, 100), K(kb(0x42), 0x43, 120, 75, 101),
    K(kb(0x43), 0x44, 121, 76, 109), K(kb(0x44), 0x57, 122, 95, 103), K(kb(0x45), 0x58, 123, 96, 111),
    // Print Screen, Scroll Lock, Pause, the navigation block and the arrows
    K(kb(0x46), 0xE037, 44, 107, N), K(kb(0x47), 0x46, 145, 78, N),    K(kb(0x48), 0x45, 19, 127, N),
    K(kb(0x49), 0xE052, 45, 118, 114), K(kb(0x4A), 0xE047, 36, 110, 115),
    K(kb(0x4B), 0xE049, 33, 112, 116), K(kb(0x4C), 0xE053, 46, 119, 117),
    K(kb(0x4D), 0xE04F, 35, 115, 119), K(kb(0x4E), 0xE051, 34, 117, 121),
    K(kb(0x4F), 0xE04D, 39, 114, 124), K(kb(0x50), 0xE04B, 37, 113, 123),
    K(kb(0x51), 0xE050, 40, 116, 125), K(kb(0x52), 0xE048, 38, 111, 126),
    // Num Lock and the keypad
    K(kb(0x53), 0xE045, 144, 77, 71), K(kb(0x54), 0xE035, 111, 106, 75),
    K(kb(0x55), 0x37, 106, 63, 67),   K(kb(0x56), 0x4A, 109, 82, 78), K(kb(0x57), 0x4E, 107, 86, 69),
    K(kb(0x58), 0xE01C, kKeypadEnter, 104, 76),
    K(kb(0x59), 0x4F, 97, 87, 83),  K(kb(0x5A), 0x50, 98, 88, 84),  K(kb(0x5B), 0x51, 99, 89, 85),
    K(kb(0x5C), 0x4B, 100, 83, 86), K(kb(0x5D), 0x4C, 101, 84, 87), K(kb(0x5E), 0x4D, 102, 85, 88),
    K(kb(0x5F), 0x47, 103, 79, 89), K(kb(0x60), 0x48, 104, 80, 91), K(kb(0x61), 0x49, 105, 81, 92),
    K(kb(0x62), 0x52, 96, 90, 82),  K(kb(0x63), 0x53, 110, 91, 65),
    // The key beside left Shift on ISO boards, Application (menu), Power, keypad =
    K(kb(0x64), 0x56, 226, 94, 10), K(kb(0x65), 0xE05D, 93, 135, 110),
    K(kb(0x66), 0xE05E, 0, 124, N), K(kb(0x67), 0x59, 0, 125, 81),
    // F13..F24
    K(kb(0x68), 0x64, 124, 191, 105), K(kb(0x69), 0x65, 125, 192, 107), K(kb(0x6A), 0x66, 126, 193, 113),
    K(kb(0x6B), 0x67, 127, 194, 106), K(kb(0x6C), 0x68, 128, 195, 64),  K(kb(0x6D), 0x69, 129, 196, 79),
    K(kb(0x6E), 0x6A, 130, 197, 80),  K(kb(0x6F), 0x6B, 131, 198, 90),  K(kb(0x70), 0x6C, 132, 199, N),
    K(kb(0x71), 0x6D, 133, 200, N),   K(kb(0x72), 0x6E, 134, 201, N),   K(kb(0x73), 0x76, 135, 202, N),
    // Execute, Help, Menu, Select, Stop, Again, Undo, Cut, Copy, Paste, Find
    K(kb(0x74), 0, 43, 0, N),   K(kb(0x75), 0, 47, 146, N), K(kb(0x76), 0, 0, 147, N),
    K(kb(0x77), 0, 41, 0, N),   K(kb(0x78), 0, 0, 0, N),    K(kb(0x79), 0, 0, 137, N),
    K(kb(0x7A), 0, 0, 139, N),  K(kb(0x7B), 0, 0, 145, N),  K(kb(0x7C), 0, 0, 141, N),
    K(kb(0x7D), 0, 0, 143, N),  K(kb(0x7E), 0, 0, 144, N),
    // Mute, Volume Up, Volume Down, the locking keys
    K(kb(0x7F), 0xE020, 173, 121, 74), K(kb(0x80), 0xE030, 175, 123, 72),
    K(kb(0x81), 0xE02E, 174, 122, 73),
    K(kb(0x82), 0, 0, 0, N),    K(kb(0x83), 0, 0, 0, N),    K(kb(0x84), 0, 0, 0, N),
    // Keypad comma and equals, the international and language keys
    K(kb(0x85), 0x7E, 194, 129, 95), K(kb(0x86), 0, 0, 0, N),
    K(kb(0x87), 0x73, 193, 97, 94),  K(kb(0x88), 0x70, 21, 101, 104), K(kb(0x89), 0x7D, 0, 132, 93),
    K(kb(0x8A), 0x79, 28, 100, N),   K(kb(0x8B), 0x7B, 29, 102, N),   K(kb(0x8C), 0x5C, 0, 103, N),
    K(kb(0x8D), 0, 0, 0, N),         K(kb(0x8E), 0, 0, 0, N),         K(kb(0x8F), 0, 0, 0, N),
    K(kb(0x90), 0x72, 21, 130, 104), K(kb(0x91), 0x71, 25, 131, 102), K(kb(0x92), 0x78, 0, 98, N),
    K(kb(0x93), 0x77, 0, 99, N),     K(kb(0x94), 0, 0, 93, N),        K(kb(0x95), 0, 0, 0, N),
    K(kb(0x96), 0, 0, 0, N),         K(kb(0x97), 0, 0, 0, N),         K(kb(0x98), 0, 0, 0, N),
    // Alternate Erase, SysReq, Cancel, Clear, Prior, Return, Separator, Out, Oper, Clear/Again,
    // CrSel, ExSel
    K(kb(0x99), 0, 0, 0, N),    K(kb(0x9A), 0, 0, 0, N),    K(kb(0x9B), 0, 3, 0, N),
    K(kb(0x9C), 0, 254, 0, N),  K(kb(0x9D), 0, 0, 0, N),    K(kb(0x9E), 0, 0, 0, N),
    K(kb(0x9F), 0, 108, 0, N),  K(kb(0xA0), 0, 0, 0, N),    K(kb(0xA1), 0, 0, 0, N),
    K(kb(0xA2), 0, 0, 0, N),    K(kb(0xA3), 0, 247, 0, N),  K(kb(0xA4), 0, 248, 0, N),
    // The extended keypad: 00, 000, separators, currency, brackets, Tab, Backspace, A..F, the
    // operators, the memory keys, +/-, Clear, Clear Entry and the number bases
    K(kb(0xB0), 0, 0, 0, N),    K(kb(0xB1), 0, 0, 0, N),    K(kb(0xB2), 0, 0, 0, N),
    K(kb(0xB3), 0, 0, 0, N),    K(kb(0xB4), 0, 0, 0, N),    K(kb(0xB5), 0, 0, 0, N),
    K(kb(0xB6), 0, 0, 187, N),  K(kb(0xB7), 0, 0, 188, N),  K(kb(0xB8), 0, 0, 0, N),
    K(kb(0xB9), 0, 0, 0, N),    K(kb(0xBA), 0, 0, 0, N),    K(kb(0xBB), 0, 0, 0, N),
    K(kb(0xBC), 0, 0, 0, N),    K(kb(0xBD), 0, 0, 0, N),    K(kb(0xBE), 0, 0, 0, N),
    K(kb(0xBF), 0, 0, 0, N),    K(kb(0xC0), 0, 0, 0, N),    K(kb(0xC1), 0, 0, 0, N),
    K(kb(0xC2), 0, 0, 0, N),    K(kb(0xC3), 0, 0, 0, N),    K(kb(0xC4), 0, 0, 0, N),
    K(kb(0xC5), 0, 0, 0, N),    K(kb(0xC6), 0, 0, 0, N),    K(kb(0xC7), 0, 0, 0, N),
    K(kb(0xC8), 0, 0, 0, N),    K(kb(0xC9), 0, 0, 0, N),    K(kb(0xCA), 0, 0, 0, N),
    K(kb(0xCB), 0, 0, 0, N),    K(kb(0xCC), 0, 0, 0, N),    K(kb(0xCD), 0, 0, 0, N),
    K(kb(0xCE), 0, 0, 0, N),    K(kb(0xCF), 0, 0, 0, N),    K(kb(0xD0), 0, 0, 0, N),
    K(kb(0xD1), 0, 0, 0, N),    K(kb(0xD2), 0, 0, 0, N),    K(kb(0xD3), 0, 0, 0, N),
    K(kb(0xD4), 0, 0, 0, N),    K(kb(0xD5), 0, 0, 0, N),    K(kb(0xD6), 0, 0, 0, N),
    K(kb(0xD7), 0, 0, 126, N),  K(kb(0xD8), 0, 0, 0, N),    K(kb(0xD9), 0, 0, 0, N),
    K(kb(0xDA), 0, 0, 0, N),    K(kb(0xDB), 0, 0, 0, N),    K(kb(0xDC), 0, 0, 0, N),
    K(kb(0xDD), 0, 0, 0, N),
    // Modifiers: left Control, Shift, Alt, Windows; right Control, Shift, Alt, Windows
    K(kb(0xE0), 0x1D, 162, 37, 59),    K(kb(0xE1), 0x2A, 160, 50, 56),
    K(kb(0xE2), 0x38, 164, 64, 58),    K(kb(0xE3), 0xE05B, 91, 133, 55),
    K(kb(0xE4), 0xE01D, 163, 105, 62), K(kb(0xE5), 0x36, 161, 62, 60),
    K(kb(0xE6), 0xE038, 165, 108, 61), K(kb(0xE7), 0xE05C, 92, 134, 54),
    // System keys: Power, Sleep, Wake
    K(sys(0x81), 0xE05E, 0, 124, N), K(sys(0x82), 0xE05F, 95, 150, N), K(sys(0x83), 0xE063, 0, 151, N),
    // Media and browser keys
    K(cons(0xB5), 0xE019, 176, 171, N), K(cons(0xB6), 0xE010, 177, 173, N),
    K(cons(0xB7), 0xE024, 178, 174, N), K(cons(0xCD), 0xE022, 179, 172, N),
    K(cons(0xB8), 0xE02C, 0, 169, N),   K(cons(0xE2), 0xE020, 173, 121, 74),
    K(cons(0xE9), 0xE030, 175, 123, 72), K(cons(0xEA), 0xE02E, 174, 122, 73),
    K(cons(0x183), 0xE06D, 181, 234, N), K(cons(0x18A), 0xE06C, 180, 163, N),
    K(cons(0x192), 0xE021, 183, 148, N), K(cons(0x194), 0xE06B, 182, 165, N),
    K(cons(0x221), 0xE065, 170, 225, N), K(cons(0x223), 0xE032, 172, 180, N),
    K(cons(0x224), 0xE06A, 166, 166, N), K(cons(0x225), 0xE069, 167, 167, N),
    K(cons(0x226), 0xE068, 169, 136, N), K(cons(0x227), 0xE067, 168, 181, N),
    K(cons(0x22A), 0xE066, 171, 164, N),
    // Brightness, fast forward and rewind
    K(cons(0x6F), 0, 0, 233, N), K(cons(0x70), 0, 0, 232, N),
    K(cons(0xB3), 0, 0, 216, N), K(cons(0xB4), 0, 0, 176, N),
};

#undef K

const std::size_t key_code_table_size = sizeof(key_code_table) / sizeof(key_code_table[0]);

uint32_t convertKeyCode(uint32_t code, KeyColumn column) {
    // The markers of a missing code name no key.
    if ((column == KeyColumn::X11 && code == kNoX11Code) ||
        (column == KeyColumn::Mac && code == kNoMacCode) || (column == KeyColumn::Windows && code == 0))
        return 0;
    for (std::size_t i = 0; i < key_code_table_size; ++i) {
        const KeyCodeRow& row = key_code_table[i];
        uint32_t value = column == KeyColumn::Windows ? row.win_vk
                         : column == KeyColumn::X11   ? row.x11
                                                      : row.mac;
        if (value == code) return row.result;
    }
    return 0;
}

}  // namespace com::corvelant::client::ui::input
