// The last presence of each own identity, kept in the account file so that the next start
// re-asserts it. Written only with presences the back end pushed for own identities; read once
// per start. Worker thread only.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "database/Database.h"
#include "identity/Identity_Id.h"

namespace com::corvelant::messenger::lib::presence {

// The numbers of the back end's presence states.
enum class Presence_State : int32_t { OFFLINE = 0, ONLINE = 1, AWAY = 2, DND = 3, INVISIBLE = 4 };

inline bool is_known_state(int32_t state) { return state >= 0 && state <= 4; }
inline bool is_visible_state(Presence_State state) {
    return state == Presence_State::ONLINE || state == Presence_State::AWAY ||
           state == Presence_State::DND;
}

struct Presence {
    Presence_State state = Presence_State::OFFLINE;
    std::string custom_message;

    friend bool operator==(const Presence&, const Presence&) = default;
};

struct Contact_Presence {
    identity::Id identity;
    Presence presence;
};

using Presence_Map = std::unordered_map<identity::Id, Presence, identity::Id_Hasher>;

class Presence_Dao final : public database::Dao {
public:
    explicit Presence_Dao(database::Database* database);

    void create_tables() override;
    // Rows in table order, the first of an identity kept; states outside 0 to 4 are skipped with a
    // WARNING. An empty table is success.
    std::tuple<std::error_code, Presence_Map> get_stored_presences();
    // Creates or replaces the identity's row whole.
    [[nodiscard]] std::error_code store_presence(const identity::Id& identity,
                                                 const Presence& presence);

private:
    Log_Source logger_;
};

}  // namespace com::corvelant::messenger::lib::presence
