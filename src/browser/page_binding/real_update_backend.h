// The program's update backend: a real updater (client::updater::Updater) behind the update
// control's port, the real start-up file tests, and the hand-off of the staged patch to the
// patcher for the page's "runUpdate".
#pragma once

#include <memory>

#include "page_binding/update_backend.h"
#include "update_client/updater.h"
#include "update_handoff/handoff.h"

namespace com::corvelant::client::ui {

// `base` carries the Updater's seams (periods, clocks, download function); the defaults in it are
// replaced by those create_updater is given. `handoff` carries the hand-off's seams.
std::shared_ptr<UpdateBackend> real_update_backend(::client::updater::Updater_Options base = {},
                                                   ::client::updater::Handoff_Seams handoff = {});

}  // namespace com::corvelant::client::ui
