#include "chanclients/property_tables.h"

const VariableTable& channelVariableTable() {
    static const VariableProto kEntries[] = {
        {"channel_name", VariableType::String, 0x3, ""},  // 0
        {"channel_topic", VariableType::String, 0x3, ""},  // 1
        {"channel_description", VariableType::String, 0x3, ""},  // 2
        {"channel_password", VariableType::String, 0x3, ""},  // 3
        {"channel_codec", VariableType::UInt, 0x3, ""},  // 4
        {"channel_codec_quality", VariableType::UInt, 0x3, ""},  // 5
        {"channel_maxclients", VariableType::Int, 0x3, ""},  // 6
        {"channel_maxfamilyclients", VariableType::Int, 0x3, ""},  // 7
        {"channel_order", VariableType::String, 0x3, ""},  // 8
        {"channel_flag_permanent", VariableType::Bool, 0x3, ""},  // 9
        {"channel_flag_semi_permanent", VariableType::Bool, 0x3, ""},  // 10
        {"channel_flag_default", VariableType::Bool, 0x3, ""},  // 11
        {"channel_flag_password", VariableType::Bool, 0x3, ""},  // 12
        {"channel_codec_latency_factor", VariableType::UInt, 0x3, ""},  // 13
        {"channel_codec_is_unencrypted", VariableType::Bool, 0x3, ""},  // 14
        {"channel_security_salt", VariableType::String, 0x3, ""},  // 15
        {"channel_delete_delay", VariableType::Int, 0x3, ""},  // 16
        {"2", VariableType::Int, 0x0, ""},  // 17
        {"3", VariableType::Int, 0x0, ""},  // 18
        {"4", VariableType::Int, 0x0, ""},  // 19
        {"5", VariableType::Int, 0x0, ""},  // 20
        {"6", VariableType::Int, 0x0, ""},  // 21
        {"7", VariableType::Int, 0x0, ""},  // 22
        {"channel_flag_maxclients_unlimited", VariableType::Bool, 0x3, ""},  // 23
        {"channel_flag_maxfamilyclients_unlimited", VariableType::Bool, 0x3, ""},  // 24
        {"channel_flag_maxfamilyclients_inherited", VariableType::Bool, 0x3, ""},  // 25
        {"channel_flag_are_subscribed", VariableType::Bool, 0x1, ""},  // 26
        {"channel_filepath", VariableType::String, 0x1, ""},  // 27
        {"channel_needed_talk_power", VariableType::Int, 0x3, ""},  // 28
        {"channel_forced_silence", VariableType::Bool, 0x3, ""},  // 29
        {"channel_name_phonetic", VariableType::String, 0x3, ""},  // 30
        {"channel_icon_id", VariableType::UInt64, 0x3, ""},  // 31
        {"channel_banner_gfx_url", VariableType::String, 0x3, ""},  // 32
        {"channel_banner_mode", VariableType::Int, 0x3, ""},  // 33
        {"channel_permission_hints", VariableType::Int, 0x1, ""},  // 34
    };
    static const VariableTable table("channel", kEntries, sizeof kEntries / sizeof kEntries[0]);
    return table;
}
