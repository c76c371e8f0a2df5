// The shell's readers of outside text: the Range header, custom-scheme URL paths, the placement
// file, the navigation and popup rules and the Deployment rows. The first byte picks the reader;
// each checks the promise its callers rely on and aborts when it breaks.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "resource_handlers/range_rules.h"
#include "resource_handlers/scheme_paths.h"
#include "shell/deployment_settings.h"
#include "shell/navigation_policy.h"
#include "shell/placement.h"

namespace {

using namespace com::corvelant::client::ui;

// A page folder of this process's own, removed when the process ends.
struct PageFolder {
    PageFolder() {
        root = std::filesystem::temp_directory_path() / ("cvfuzz_shell_" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "page");
        page = std::filesystem::canonical(root / "page");
    }
    ~PageFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root, page;
};

const std::filesystem::path& base_folder() {
    static const PageFolder folder;
    return folder.page;
}

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0: {
            const std::int64_t file_size = static_cast<std::int64_t>(text.size()) * 37;
            const RangeAnswer a = answer_range(text, file_size);
            check(a.status == 200 || a.status == 206 || a.status == 416);
            check(a.start >= 0 && a.length_bytes >= 0 && a.start + a.length_bytes <= file_size);
            break;
        }
        case 1: {
            const auto p = placement_from_json(text, "w");
            if (!p) break;
            const auto again = placement_from_json(placement_to_json(text, "w", *p), "w");
            check(again && again->normal_bounds.x == p->normal_bounds.x &&
                  again->normal_bounds.width == p->normal_bounds.width &&
                  (p->show_state < 0 || again->show_state == p->show_state));
            break;
        }
        case 2: {
            const auto path = confine_to_folder(base_folder(), text);
            if (path) check(path->string().rfind(base_folder().string(), 0) == 0);
            break;
        }
        case 3: {
            (void)navigation_cancelled(text, "cvui://default/index.html", text.size() % 4, {"video.example"}, text.size() % 2);
            if (auto address = popup_address_to_open(text)) {
                // Web addresses go as written; a mail address is rebuilt from the text's own
                // parts (never longer), and goes unchanged when it is handed in again.
                if (text.rfind("mailto:", 0) == 0)
                    check(address->size() <= text.size() && popup_address_to_open(*address) == address);
                else
                    check(*address == text);
            }
            break;
        }
        case 4: {
            (void)parse_host_suffixes(text);
            if (auto servers = parse_dns_servers(text))
                for (const auto& server : *servers) check(server.udp_port != 0 && !server.address.empty());
            if (auto key = parse_root_key_hex(text)) check(parse_root_key_hex(root_key_hex(*key)) == key);
            break;
        }
    }
    return 0;
}
