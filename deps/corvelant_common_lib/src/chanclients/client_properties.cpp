#include "chanclients/property_tables.h"

const VariableTable& clientVariableTable() {
    static const VariableProto kEntries[] = {
        {"client_unique_identifier", VariableType::String, 0x3, ""},  // 0
        {"client_nickname", VariableType::String, 0x103, ""},  // 1
        {"client_version", VariableType::String, 0x101, ""},  // 2
        {"client_platform", VariableType::String, 0x101, ""},  // 3
        {"client_flag_talking", VariableType::UInt, 0x1, ""},  // 4
        {"client_input_muted", VariableType::UInt, 0x103, ""},  // 5
        {"client_output_muted", VariableType::UInt, 0x103, ""},  // 6
        {"client_outputonly_muted", VariableType::UInt, 0x103, ""},  // 7
        {"client_input_hardware", VariableType::UInt, 0x103, ""},  // 8
        {"client_output_hardware", VariableType::UInt, 0x103, ""},  // 9
        {"client_input_deactivated", VariableType::UInt, 0x1, ""},  // 10
        {"client_idle_time", VariableType::UInt64, 0x1, ""},  // 11
        {"client_default_channel", VariableType::String, 0x101, ""},  // 12
        {"client_default_channel_password", VariableType::String, 0x101, ""},  // 13
        {"client_server_password", VariableType::String, 0x101, ""},  // 14
        {"client_meta_data", VariableType::String, 0x103, ""},  // 15
        {"client_is_muted", VariableType::Int, 0x1, ""},  // 16
        {"client_is_recording", VariableType::Int, 0x3, ""},  // 17
        {"client_volume_modificator", VariableType::Double, 0x1, ""},  // 18
        {"client_version_sign", VariableType::String, 0x103, ""},  // 19
        {"client_security_hash", VariableType::String, 0x103, ""},  // 20
        {"client_encryption_ciphers", VariableType::String, 0x1, ""},  // 21
        {"0", VariableType::Int, 0x0, ""},  // 22
        {"1", VariableType::Int, 0x0, ""},  // 23
        {"2", VariableType::Int, 0x0, ""},  // 24
        {"3", VariableType::Int, 0x0, ""},  // 25
        {"4", VariableType::Int, 0x0, ""},  // 26
        {"5", VariableType::Int, 0x0, ""},  // 27
        {"client_key_offset", VariableType::UInt64, 0x101, ""},  // 28
        {"client_last_var_request", VariableType::UInt64, 0x1, ""},  // 29
        {"client_login_name", VariableType::String, 0x1, ""},  // 30
        {"client_login_password", VariableType::String, 0x1, ""},  // 31
        {"client_database_id", VariableType::String, 0x3, ""},  // 32
        {"client_channel_group_id", VariableType::String, 0x3, ""},  // 33
        {"client_servergroups", VariableType::String, 0x3, ""},  // 34
        {"client_created", VariableType::UInt64, 0x1, ""},  // 35
        {"client_lastconnected", VariableType::UInt64, 0x1, ""},  // 36
        {"client_totalconnections", VariableType::UInt, 0x1, ""},  // 37
        {"client_away", VariableType::UInt, 0x103, ""},  // 38
        {"client_away_message", VariableType::String, 0x103, ""},  // 39
        {"client_type", VariableType::UInt, 0x3, ""},  // 40
        {"client_flag_avatar", VariableType::String, 0x3, ""},  // 41
        {"client_talk_power", VariableType::Int, 0x1, ""},  // 42
        {"client_talk_request", VariableType::UInt64, 0x3, ""},  // 43
        {"client_talk_request_msg", VariableType::String, 0x3, ""},  // 44
        {"client_description", VariableType::String, 0x3, ""},  // 45
        {"client_is_talker", VariableType::Int, 0x3, ""},  // 46
        {"client_month_bytes_uploaded", VariableType::UInt64, 0x1, ""},  // 47
        {"client_month_bytes_downloaded", VariableType::UInt64, 0x1, ""},  // 48
        {"client_total_bytes_uploaded", VariableType::UInt64, 0x1, ""},  // 49
        {"client_total_bytes_downloaded", VariableType::UInt64, 0x1, ""},  // 50
        {"client_is_priority_speaker", VariableType::UInt, 0x3, ""},  // 51
        {"client_unread_messages", VariableType::UInt, 0x3, ""},  // 52
        {"client_nickname_phonetic", VariableType::String, 0x103, ""},  // 53
        {"client_needed_serverquery_view_power", VariableType::Int, 0x1, ""},  // 54
        {"client_default_token", VariableType::String, 0x101, ""},  // 55
        {"client_icon_id", VariableType::UInt64, 0x3, ""},  // 56
        {"client_is_channel_commander", VariableType::UInt, 0x3, ""},  // 57
        {"client_country", VariableType::String, 0x3, ""},  // 58
        {"client_channel_group_inherited_channel_id", VariableType::String, 0x3, ""},  // 59
        {"client_badges", VariableType::String, 0x103, ""},  // 60
        {"client_mycorvelant_id", VariableType::String, 0x101, ""},  // 61
        {"client_integrations", VariableType::String, 0x103, ""},  // 62
        {"client_active_integrations_info", VariableType::String, 0x103, ""},  // 63
        {"client_mycorvelant_avatar", VariableType::String, 0x101, ""},  // 64
        {"client_signed_badges", VariableType::String, 0x101, ""},  // 65
        {"client_permission_hints", VariableType::Int, 0x1, ""},  // 66
    };
    static const VariableTable table("client", kEntries, sizeof kEntries / sizeof kEntries[0]);
    return table;
}
