// Points a program's data folder at running local services through what the program reads: the
// back-end addresses, the messenger's names and its pinned CA in "sync_redirect.json", and the
// root account ids are signed under as the Deployment row "voice_root_key" of "settings.db".
// A "sync_redirect.json" of the user's own (one without the "LocalServices" section this writes)
// is never replaced. The addresses as JSON text are what a second run reads to join.
#pragma once

#include <optional>
#include <string>

#include "local_services.h"

namespace cv_local {

// "" when written; otherwise a sentence saying why nothing was.
std::string point_data_folder(const std::string& data_folder, const Addresses& addresses, const std::string& state_folder);

std::string addresses_text(const Addresses& addresses, long pid);
// Nothing when the text is not such a record.
std::optional<Addresses> addresses_of(const std::string& text, long& pid);

}  // namespace cv_local
