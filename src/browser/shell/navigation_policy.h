// What the program's browser may load and which new-window requests go to the desktop.
//
// A host matches a suffix when it equals the suffix or ends in "." followed by it; an empty
// suffix matches only an empty host. Navigation: the home is the start address's scheme with its
// host. The main frame holds our page, the only control the user has over the connections: it
// never leaves home, whatever the navigation's type (a dropped address, a script, a redirect).
// In a sub-frame a plain link (transition exactly 0) must stay home; any other navigation may go
// home or to an allowed host over http or https. A load of the main frame that fails (an error
// page in place of ours) goes back to the start address.
// New windows are never opened: an http or https address with a host that matches the link
// pattern in full is handed to the desktop's link opener instead, and so is a "mailto:" address of
// one recipient, rebuilt with at most its subject and body. Schemes are read by parsing, and must
// be written in lower case; an address with a blank or control character, or longer than 32 KiB,
// is not opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace com::corvelant::client::ui {

bool host_matches_suffix(std::string_view host, std::string_view suffix);

// True when the navigation to `request_url` is cancelled.
bool navigation_cancelled(std::string_view request_url, std::string_view home_url, int transition_type,
                          const std::vector<std::string>& allowed_host_suffixes, bool main_frame);

// The address the main frame loads after its load of `failed_url` failed with `error_code`, or
// nothing: a load that was only stopped (ERR_ABORTED, -3) left the page as it was, and a failed
// load of the start address itself is not tried again (it would fail again, without end).
std::optional<std::string> address_after_failed_load(std::string_view failed_url, std::string_view home_url,
                                                     int error_code);

// The link pattern of new-window addresses, matched in full.
bool matches_link_pattern(std::string_view text);

// The address to open on the desktop for a new-window request, or nothing.
std::optional<std::string> popup_address_to_open(std::string_view target_url);

}  // namespace com::corvelant::client::ui
