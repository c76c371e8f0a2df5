// The account's tables: its private identities with display names, the bearer token (sealed under
// the account's subkey, see Database::seal), the device record, and three _Metadata values.
// Each writer replaces its table's rows in one transaction. Worker thread only.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "database/Database.h"
#include "identity/Identity_Id.h"
#include "messenger_client_lib/src/lib/time/Time_Point.h"

namespace com::corvelant::messenger::lib {

namespace device {
struct Device_Data {
    std::string device_id;
    int32_t device_type = 0;
    int32_t push_service_type = 0;
    std::string token;

    friend bool operator==(const Device_Data&, const Device_Data&) = default;
};
}  // namespace device

namespace account {

struct Auth_Data {
    std::string token;
    Time_Point expire_time{};

    friend bool operator==(const Auth_Data&, const Auth_Data&) = default;
};

class Account_Dao final : public database::Dao {
public:
    explicit Account_Dao(database::Database* database);

    void create_tables() override;

    std::tuple<std::error_code, std::vector<identity::Id>> get_user_identities();
    std::tuple<std::error_code, std::vector<identity::Id>> get_private_identities_baseclass();
    std::tuple<std::error_code, std::vector<identity::Private_Id>>
    get_user_identities_and_display_names();
    // 1001 when an id cannot be stored and read back (is_storable_id); nothing changes then.
    [[nodiscard]] std::error_code set_user_identities(const std::vector<identity::Private_Id>& ids);

    // A token that does not open under the account's subkey reads as absent (1003, WARNING).
    std::tuple<std::error_code, Auth_Data> get_user_authentication_token();
    [[nodiscard]] std::error_code set_user_authentication_token(const Auth_Data& data);

    std::tuple<std::error_code, device::Device_Data> get_current_device_data();
    [[nodiscard]] std::error_code set_current_device_data(const device::Device_Data& data);

    std::tuple<std::error_code, std::string> get_mycorvelant_id();
    [[nodiscard]] std::error_code set_mycorvelant_id(const std::string& id);
    std::tuple<std::error_code, std::string> get_datacenter();
    [[nodiscard]] std::error_code set_datacenter(const std::string& datacenter);
    std::tuple<int64_t, std::error_code> get_last_known_server_version();
    [[nodiscard]] std::error_code set_last_known_server_version(int64_t version);

private:
    // Deletes every row of `table` and inserts `rows`, both or neither.
    std::error_code replace_rows(const char* table, const std::vector<std::string>& columns,
                                 const std::vector<database::Db_Row>& rows);
    std::tuple<std::error_code, std::vector<identity::Private_Id>> read_identities(bool names);

    Log_Source logger_;
};

}  // namespace account
}  // namespace com::corvelant::messenger::lib
