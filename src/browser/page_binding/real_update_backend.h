// The program's update backend: a real updater (client::updater::Updater) behind the update
// control's port, and the real start-up file tests. Handing a staged patch to the patcher is not
// built yet; start_patcher answers false.
#pragma once

#include <memory>

#include "page_binding/update_backend.h"
#include "update_client/updater.h"

namespace com::corvelant::client::ui {

// `base` carries the Updater's seams (periods, clocks, download function); the defaults in it are
// replaced by those create_updater is given.
std::shared_ptr<UpdateBackend> real_update_backend(::client::updater::Updater_Options base = {});

}  // namespace com::corvelant::client::ui
