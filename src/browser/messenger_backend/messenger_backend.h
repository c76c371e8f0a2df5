// The program's messenger behind the Messenger family: the messenger application (its Program,
// polling worker and push stream) made with the binding's folders, its credentials taken from the
// sync engine, and its presence service handed to the engine.
#pragma once

#include <functional>
#include <memory>

#include "page_binding/binding_backends.h"

namespace com::corvelant::client::ui {

// The `create_messenger` of the program's back ends.
std::function<std::unique_ptr<Messenger>(MessengerRecordHandler, const BindingFolders&)> program_messenger_factory();

}  // namespace com::corvelant::client::ui
