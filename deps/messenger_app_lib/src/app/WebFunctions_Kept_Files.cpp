// The web methods over the account files the messenger keeps aside: get_kept_files and
// remove_kept_file. They need no client: the files are in the data folder whether or not an
// account is signed in.
#include "app/Kept_Files.h"
#include "app/WebFunctions.h"
#include "app/Web_Requests.h"
#include "web_api.pb.h"
#include "web_api_kept_files.pb.h"

namespace messenger::web {

void WebFunctions::get_kept_files(const wpb::GetKeptFilesParams*, wpb::GetKeptFilesReturn* ret,
                                  const Completion& done) {
    auto state = make_completion_state(done, ret);
    for (const auto& file : list_kept_files(config_.app_data_folder)) {
        auto* kept = ret->add_files();
        kept->set_name(file.name);
        kept->set_size_bytes(file.size_bytes);
        kept->set_damaged(file.damaged);
        kept->set_kept_at(file.kept_at);
    }
}

void WebFunctions::remove_kept_file(const wpb::RemoveKeptFileParams* params, wpb::RemoveKeptFileReturn* ret,
                                    const Completion& done) {
    auto state = make_completion_state(done, ret);
    if (const int error = messenger::web::remove_kept_file(config_.app_data_folder, params->name())) {
        lib::Log_Line(web_log(), __FILE__, __LINE__, lib::LOG_WARNING) << "A kept file was not removed: " << error;
        state->set_error(error);
    }
}

}  // namespace messenger::web
