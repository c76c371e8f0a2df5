// The page-function table against an independent list of every page name with its family,
// parameter count and reply-handle positions.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "page_api/page_function_table.h"

namespace ui = com::corvelant::client::ui;

namespace {

struct ExpectedRow {
    const char* name;
    const char* family;
    int parameter_count;
    int callback_position;
    int persistent_position;
    bool no_reply;
};

const ExpectedRow kExpected[] = {
    {"deleteStoredBackupKey", "Account", 0, -1, -1, true},
    {"stopInputRecording", "Hotkey", 0, -1, -1, true},
    {"checkForUpdate", "Api", 1, 0, -1, false},
    {"runUpdate", "Api", 1, 0, -1, false},
    {"getUpdateState", "Api", 1, 0, -1, false},
    {"getSyncEnabledState", "Account", 1, 0, -1, false},
    {"getAccountEmail", "Account", 1, 0, -1, false},
    {"getAccountMycorvelantId", "Account", 1, 0, -1, false},
    {"getAccountUsername", "Account", 1, 0, -1, false},
    {"requestStoredBackupKey", "Account", 1, 0, -1, false},
    {"getIdentityImproving", "Identity", 1, 0, -1, false},
    {"getBookmarks", "Account", 1, 0, -1, false},
    {"startItemFallback", "Account", 1, 0, -1, false},
    {"getClientLibVersion", "General", 1, 0, -1, false},
    {"spawnNewServerConnectionHandler", "Server", 1, 0, -1, false},
    {"getIdentities", "Account", 1, 0, -1, false},
    {"importIdentities", "Identity", 1, 0, -1, false},
    {"getServerConnectionHandlerList", "Api", 1, 0, -1, false},
    {"hotReload", "Api", 1, 0, -1, false},
    {"deleteAvatar", "Account", 1, 0, -1, false},
    {"getAccountState", "Account", 1, 0, -1, false},
    {"getMycvAccountState", "Account", 1, 0, -1, false},
    {"logoutAccount", "Account", 1, 0, -1, false},
    {"startPowerDbMeter", "Audio", 1, 0, -1, false},
    {"stopPowerDbMeter", "Audio", 1, 0, -1, false},
    {"getLogLevel", "General", 1, 0, -1, false},
    {"abortImproveIdentity", "Identity", 1, 0, -1, false},
    {"getUserBadges", "Account", 1, 0, -1, false},
    {"getBadgeInfo", "Account", 1, 0, -1, false},
    {"getIntegrationInfo", "Account", 1, 0, -1, false},
    {"requestOwnMycvAvatar", "Account", 1, 0, -1, false},
    {"getHotkeyProfiles", "Hotkey", 1, 0, -1, false},
    {"getAccountPermissions", "Account", 1, 0, -1, false},
    {"getActiveBadges", "Account", 1, 0, -1, false},
    {"getCallParameters", "General", 1, 0, -1, false},
    {"argumentTests", "Api", 1, -1, -1, true},
    {"setSyncEnabledState", "Account", 1, -1, -1, true},
    {"setWindowBadgeCount", "General", 1, -1, -1, true},
    {"setUpdateChannel", "Api", 1, -1, -1, true},
    {"deleteJsonBlob", "General", 1, -1, -1, true},
    {"setLogLevel", "General", 1, -1, -1, true},
    {"retrievePermissions", "Permissions", 1, -1, -1, true},
    {"requestChannelGroupList", "Server", 1, -1, -1, true},
    {"requestServerGroupList", "Server", 1, -1, -1, true},
    {"startInputRecording", "Hotkey", 2, 0, 1, false},
    {"getAudioDefaultMode", "Audio", 2, 1, -1, false},
    {"getAudioModeList", "Audio", 2, 1, -1, false},
    {"getIcons", "General", 2, 1, -1, false},
    {"getIdentityQuality", "Identity", 2, 1, -1, false},
    {"requestNewBackupKey", "Account", 2, 1, -1, false},
    {"getJsonBlob", "General", 2, 1, -1, false},
    {"getTermsAndConditionsVersionHash", "General", 2, 1, -1, false},
    {"requestOEmbedData", "General", 2, 1, -1, false},
    {"requestTermsAndConditionsData", "General", 2, 1, -1, false},
    {"getHotkeys", "Hotkey", 2, 1, -1, false},
    {"redeemBadgeCode", "Account", 2, 1, -1, false},
    {"setupOfflineAccount", "Account", 2, 1, -1, false},
    {"uploadAvatar", "Account", 2, 1, -1, false},
    {"useBackupKey", "Account", 2, 1, -1, false},
    {"validatePassword", "Account", 2, 1, -1, false},
    {"addHotkeyProfile", "Hotkey", 2, 1, -1, false},
    {"deleteHotkeyProfile", "Hotkey", 2, 1, -1, false},
    {"requestAvatarWithCvServerClientProperty", "Account", 2, 1, -1, false},
    {"requestContactAvatar", "Account", 2, 1, -1, false},
    {"saveJsonBlob", "General", 2, -1, -1, true},
    {"report_avatar", "Account", 2, -1, -1, true},
    {"getErrorMessage", "General", 2, 1, -1, false},
    {"getChannels", "Channel", 2, 1, -1, false},
    {"getServerProperties", "Server", 2, 1, -1, false},
    {"requestServerConnectionInfo", "Server", 2, 1, -1, false},
    {"getClientId", "Server", 2, 1, -1, false},
    {"getServerLicenseType", "Server", 2, 1, -1, false},
    {"requestPrivilegeKeys", "Server", 2, 1, -1, false},
    {"getChannelList", "Channel", 2, 1, -1, false},
    {"activateCaptureDevice", "Audio", 2, 1, -1, false},
    {"flushClientSelfUpdates", "Client", 2, 1, -1, false},
    {"destroyServerConnectionHandler", "Server", 2, 1, -1, false},
    {"getConnectionStatus", "Server", 2, 1, -1, false},
    {"requestServerProperties", "Server", 2, 1, -1, false},
    {"getClients", "Server", 2, 1, -1, false},
    {"startConnection", "Server", 2, -1, -1, true},
    {"applySyncableItemActions", "Account", 2, 1, -1, false},
    {"prerequest_contact_avatars", "Messenger", 2, 1, -1, false},
    {"setActiveBadges", "Account", 2, 1, -1, false},
    {"applyHotkeyProfile", "Hotkey", 3, 2, -1, false},
    {"getAudioDefaultDevice", "Audio", 3, 2, -1, false},
    {"getAudioDeviceList", "Audio", 3, 2, -1, false},
    {"improveIdentity", "Identity", 3, 2, -1, false},
    {"loginAccount", "Account", 3, 2, -1, false},
    {"changePassword", "Account", 3, 2, -1, false},
    {"changeUsername", "Account", 3, 2, -1, false},
    {"renameHotkeyProfile", "Hotkey", 3, 2, -1, false},
    {"call_method", "Messenger", 3, -1, -1, true},
    {"exportIdentities", "Identity", 3, 2, -1, false},
    {"setAudio", "Audio", 3, 2, -1, false},
    {"setVoiceRecording", "Audio", 3, 2, -1, false},
    {"getAudioCurrentMode", "Audio", 3, 2, -1, false},
    {"audioTest", "Audio", 3, 2, -1, false},
    {"closeAudioDevice", "Audio", 3, 2, -1, false},
    {"setLocalTestMode", "Audio", 3, 2, -1, false},
    {"setWhisperReceiveMode", "Server", 3, 2, -1, false},
    {"getChannelInfo", "Channel", 3, 2, -1, false},
    {"getPlaybackConfigValue", "Audio", 3, 2, -1, false},
    {"getPreProcessorInfoValue", "Audio", 3, 2, -1, false},
    {"requestSendServerTextMsg", "Api", 3, 2, -1, false},
    {"getEncodeConfigValue", "Audio", 3, 2, -1, false},
    {"getPreProcessorConfigValue", "Audio", 3, 2, -1, false},
    {"getParentChannelOfChannel", "Channel", 3, 2, -1, false},
    {"requestIcon", "General", 3, 2, -1, false},
    {"playWaveFile", "Audio", 3, 2, -1, false},
    {"flushChannelUpdates", "Channel", 3, 2, -1, false},
    {"requestChannelDescription", "Channel", 3, 2, -1, false},
    {"requestServerGroupsByClientID", "Permissions", 3, 2, -1, false},
    {"flushServerUpdates", "Server", 3, 2, -1, false},
    {"stopConnection", "Server", 3, 2, -1, false},
    {"usePrivilegeKey", "Server", 3, 2, -1, false},
    {"getChannelClientList", "Channel", 3, 2, -1, false},
    {"getClientInfo", "Client", 3, 2, -1, false},
    {"requestConnectionInfo", "Client", 3, 2, -1, false},
    {"getClientVolumeModifier", "Audio", 3, 2, -1, false},
    {"cleanupConnectionInfo", "Client", 3, 2, -1, false},
    {"requestClientProperties", "Client", 3, 2, -1, false},
    {"set3DClientAttributes", "Audio", 3, -1, -1, true},
    {"requestAvatar", "Client", 3, 2, -1, false},
    {"getBadgesOfUser", "Account", 3, 2, -1, false},
    {"getServerVariableAsInt", "Server", 3, 2, -1, false},
    {"getServerVariableAsString", "Server", 3, 2, -1, false},
    {"getServerVariableAsUInt64", "Server", 3, 2, -1, false},
    {"closeWaveFileHandle", "Audio", 3, 2, -1, false},
    {"set3DWaveAttributes", "Audio", 3, -1, -1, true},
    {"createAccount", "Account", 4, 3, -1, false},
    {"set3DListenerAttributes", "Audio", 4, -1, -1, true},
    {"requestIsTalker", "Client", 4, 3, -1, false},
    {"set3DSettings", "Audio", 4, 3, -1, false},
    {"getAudioCurrentDevice", "Audio", 4, 3, -1, false},
    {"createChannel", "Server", 4, 3, -1, false},
    {"setChannelVariables", "Channel", 4, 3, -1, false},
    {"playWaveFileHandle", "Audio", 4, 3, -1, false},
    {"requestServerGroupClientList", "Permissions", 4, 3, -1, false},
    {"deleteChannel", "Server", 4, 3, -1, false},
    {"requestSendChannelTextMsg", "Api", 4, 3, -1, false},
    {"setPlaybackConfigValue", "Audio", 4, 3, -1, false},
    {"setPreProcessorConfigValue", "Audio", 4, 3, -1, false},
    {"getChannelVariableAsInt", "Channel", 4, 3, -1, false},
    {"getChannelVariableAsString", "Channel", 4, 3, -1, false},
    {"getChannelVariableAsUInt64", "Channel", 4, 3, -1, false},
    {"setAllowanceWhispersFrom", "Audio", 4, 3, -1, false},
    {"requestClientSetIsTalker", "Client", 4, 3, -1, false},
    {"setClientVolumeModifier", "Audio", 4, -1, -1, true},
    {"setClientSelfDescription", "Client", 4, 3, -1, false},
    {"getClientVariableAsInt", "Client", 4, 3, -1, false},
    {"getClientVariableAsString", "Client", 4, 3, -1, false},
    {"getClientVariableAsUInt64", "Client", 4, 3, -1, false},
    {"pauseWaveFileHandle", "Audio", 4, 3, -1, false},
    {"requestSetClientsMute", "Audio", 4, 3, -1, false},
    {"kickFromChannel", "Client", 4, 3, -1, false},
    {"kickFromServer", "Client", 4, 3, -1, false},
    {"setWhisperList", "Server", 4, 3, -1, false},
    {"showFileDialog", "Ui", 5, 4, -1, false},
    {"requestPermissions", "Permissions", 5, 4, -1, false},
    {"saveChatMessage", "General", 5, 4, -1, false},
    {"requestServerGroupClientAction", "Permissions", 5, 4, -1, false},
    {"setGroupWhisperTarget", "Server", 5, 4, -1, false},
    {"requestGroupDel", "Permissions", 5, 4, -1, false},
    {"requestGroupAdd", "Permissions", 5, 4, -1, false},
    {"openAudioDevice", "Audio", 5, 4, -1, false},
    {"requestGroupRename", "Permissions", 5, 4, -1, false},
    {"downloadFile", "Server", 5, 3, 4, false},
    {"requestFileList", "Channel", 5, 4, -1, false},
    {"requestChannelMove", "Channel", 5, 4, -1, false},
    {"requestChannelGroupClientList", "Permissions", 5, 4, -1, false},
    {"requestSendPrivateTextMsg", "Api", 5, 4, -1, false},
    {"setServerVariableAsDouble", "Server", 5, 4, -1, false},
    {"setChannelVariableAsInt", "Channel", 5, 4, -1, false},
    {"setServerVariableAsInt", "Server", 5, 4, -1, false},
    {"setChannelVariableAsString", "Channel", 5, 4, -1, false},
    {"setServerVariableAsString", "Server", 5, 4, -1, false},
    {"setServerVariableAsUInt64", "Server", 5, 4, -1, false},
    {"banClient", "Client", 5, 4, -1, false},
    {"setClientSelfVariableAsInt", "Client", 5, 4, -1, false},
    {"setClientSelfVariableAsString", "Client", 5, 4, -1, false},
    {"requestChannelGroupClientSet", "Permissions", 5, 4, -1, false},
    {"getChatMessages", "General", 6, 5, -1, false},
    {"requestClientMove", "Server", 6, 5, -1, false},
    {"requestPermissionsAdd", "Permissions", 7, 6, -1, false},
    {"requestPermissionsDel", "Permissions", 7, 6, -1, false},
    {"requestGroupCopy", "Permissions", 7, 6, -1, false},
};

TEST(PageFunctionTable, EveryPageNameHasItsFamilyParameterCountAndReplyPositions) {
    ASSERT_EQ(std::size(kExpected), ui::kPageFunctionCount);
    for (const auto& expected : kExpected) {
        SCOPED_TRACE(expected.name);
        const auto* row = ui::find_page_function(expected.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->family, expected.family);
        EXPECT_EQ(row->parameter_count, expected.parameter_count);
        EXPECT_EQ(row->callback_position, expected.callback_position);
        EXPECT_EQ(row->persistent_position, expected.persistent_position);
        EXPECT_EQ(row->no_reply, expected.no_reply);
    }
}

TEST(PageFunctionTable, NamesAreUniqueAndListsDistinct) {
    std::set<std::string_view> names;
    for (const auto& row : ui::kPageFunctions) EXPECT_TRUE(names.insert(row.name).second) << row.name;
    std::set<std::string_view> lists(std::begin(ui::kPageParameterLists), std::end(ui::kPageParameterLists));
    EXPECT_EQ(lists.size(), 123u);
    EXPECT_EQ(ui::find_page_function("CVClient.getLogLevel"), nullptr);
    EXPECT_EQ(ui::find_page_function("GetLogLevel"), nullptr);
    EXPECT_NE(ui::find_page_function("getServerLicenseType"), nullptr);
}

TEST(PageFunctionTable, ReplyHandlesStandLastAndReplylessFunctionsAreNineteenInFifteenLists) {
    std::set<std::string_view> replyless_lists;
    int replyless = 0;
    std::map<std::string_view, int> per_family;
    for (const auto& row : ui::kPageFunctions) {
        ++per_family[row.family];
        if (row.no_reply) {
            ++replyless;
            replyless_lists.insert(row.parameters);
            continue;
        }
        const int last = row.parameter_count - 1;
        if (row.persistent_position >= 0) {
            EXPECT_EQ(row.persistent_position, last) << row.name;
            EXPECT_EQ(row.callback_position, last - 1) << row.name;
        } else {
            EXPECT_EQ(row.callback_position, last) << row.name;
        }
    }
    EXPECT_EQ(replyless, 19);
    EXPECT_EQ(replyless_lists.size(), 15u);
    const std::map<std::string_view, int> families = {
        {"Account", 36}, {"Audio", 33}, {"Channel", 15}, {"Client", 17}, {"General", 16}, {"Hotkey", 8},
        {"Identity", 6}, {"Messenger", 2}, {"Permissions", 13}, {"Server", 30}, {"Ui", 1}, {"Api", 10}};
    EXPECT_EQ(per_family, families);
}

}  // namespace
