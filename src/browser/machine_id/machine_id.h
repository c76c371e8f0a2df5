// The two parts of the hardware id the program sends when it connects to a voice server. They
// stand for this installation, not for the machine: each is 32 random hex digits drawn once and
// kept in settings.db (table "MachineId", keys "product" and "adapter"), so nothing about the
// machine's network card or operating system leaves it. A stored part that is not 32 hex digits is
// drawn anew. Without a settings database both parts are empty.
//
// Any thread (the settings database serialises its own access).
#pragma once

#include <functional>
#include <string>

class SettingsDatabase;

namespace com::corvelant::client::ui {

struct MachineId {
    std::string product_id;  // stands where the operating system's product id stood
    std::string adapter;     // stands where the network card's address stood
};

using MachineIdProvider = std::function<MachineId()>;

MachineId get_machine_id(SettingsDatabase* database);
// Reads the process-wide settings database at each call.
MachineIdProvider settings_machine_id_provider();

}  // namespace com::corvelant::client::ui
