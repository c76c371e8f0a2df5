// The one table of the page API: the 123 parameter lists, each with the page functions registered
// under it and the family that answers them. Everything else (the family interfaces, the browser's
// registrations, the renderer's name table, the per-name rows below) is expanded from it.
//
// A row is ROW((parameter types), (Family, pageName), ...). Family is one of Account, Audio, Channel,
// Client, General, Hotkey, Identity, Messenger, Permissions, Server, Ui, or Api for the ten
// functions the binding object answers itself. Types are those of page_values.h and
// reply_handles.h; a reply handle always stands last (downloadFile and startInputRecording carry a
// Callback followed by a PersistentCallback).
//
// Per-name expansion: define CV_PAGE_FUNCTION(family, name, params) and write
// CV_PAGE_API_LISTS(CV_PAGE_API_NAMES).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "page_api/page_values.h"
#include "page_api/reply_handles.h"

// clang-format off
#define CV_PAGE_API_LISTS(ROW) \
  ROW((), (Account, deleteStoredBackupKey), (Hotkey, stopInputRecording)) \
  ROW((Callback<>), (Api, checkForUpdate), (Api, runUpdate)) \
  ROW((Callback<PropertyMap>), (Api, getUpdateState)) \
  ROW((Callback<bool>), (Account, getSyncEnabledState)) \
  ROW((Callback<string>), (Account, getAccountEmail), (Account, getAccountMycorvelantId), (Account, getAccountUsername), (Account, requestStoredBackupKey), (Identity, getIdentityImproving)) \
  ROW((Callback<uint32, PropertyMap>), (Account, getBookmarks)) \
  ROW((Callback<uint32, string>), (Account, startItemFallback)) \
  ROW((Callback<uint32, uint64, string>), (General, getClientLibVersion)) \
  ROW((Callback<uint32, uint64>), (Server, spawnNewServerConnectionHandler)) \
  ROW((Callback<uint32, vector<PropertyMap>>), (Account, getIdentities)) \
  ROW((Callback<uint32, vector<string>>), (Identity, importIdentities)) \
  ROW((Callback<uint32, vector<uint64>>), (Api, getServerConnectionHandlerList)) \
  ROW((Callback<uint32>), (Api, hotReload), (Account, deleteAvatar), (Account, getAccountState), (Account, getMycvAccountState), (Account, logoutAccount), (Audio, startPowerDbMeter), (Audio, stopPowerDbMeter), (General, getLogLevel), (Identity, abortImproveIdentity)) \
  ROW((Callback<vector<PropertyMap>, vector<string>>), (Account, getUserBadges)) \
  ROW((Callback<vector<PropertyMap>>), (Account, getBadgeInfo), (Account, getIntegrationInfo), (Account, requestOwnMycvAvatar), (Hotkey, getHotkeyProfiles)) \
  ROW((Callback<vector<string>>), (Account, getAccountPermissions), (Account, getActiveBadges), (General, getCallParameters)) \
  ROW((PropertyMap), (Api, argumentTests)) \
  ROW((bool), (Account, setSyncEnabledState)) \
  ROW((int), (General, setWindowBadgeCount)) \
  ROW((string), (Api, setUpdateChannel), (General, deleteJsonBlob)) \
  ROW((uint32), (General, setLogLevel)) \
  ROW((uint64), (Permissions, retrievePermissions), (Server, requestChannelGroupList), (Server, requestServerGroupList)) \
  ROW((Callback<uint32>, PersistentCallback<vector<PropertyMap>>), (Hotkey, startInputRecording)) \
  ROW((int, Callback<uint32, string>), (Audio, getAudioDefaultMode)) \
  ROW((int, Callback<uint32, vector<string>>), (Audio, getAudioModeList)) \
  ROW((string, Callback<uint32, PropertyMap>), (General, getIcons)) \
  ROW((string, Callback<uint32, int>), (Identity, getIdentityQuality)) \
  ROW((string, Callback<uint32, string>), (Account, requestNewBackupKey), (General, getJsonBlob), (General, getTermsAndConditionsVersionHash), (General, requestOEmbedData), (General, requestTermsAndConditionsData)) \
  ROW((string, Callback<uint32, vector<PropertyMap>>), (Hotkey, getHotkeys)) \
  ROW((string, Callback<uint32>), (Account, redeemBadgeCode), (Account, setupOfflineAccount), (Account, uploadAvatar), (Account, useBackupKey), (Account, validatePassword), (Hotkey, addHotkeyProfile), (Hotkey, deleteHotkeyProfile)) \
  ROW((string, Callback<vector<PropertyMap>>), (Account, requestAvatarWithCvServerClientProperty), (Account, requestContactAvatar)) \
  ROW((string, string), (General, saveJsonBlob)) \
  ROW((string, vector<string>), (Account, report_avatar)) \
  ROW((uint32, Callback<string>), (General, getErrorMessage)) \
  ROW((uint64, Callback<PropertyMap>), (Channel, getChannels)) \
  ROW((uint64, Callback<uint32, PropertyMap>), (Server, getServerProperties), (Server, requestServerConnectionInfo)) \
  ROW((uint64, Callback<uint32, uint32>), (Server, getClientId), (Server, getServerLicenseType)) \
  ROW((uint64, Callback<uint32, vector<PropertyMap>>), (Server, requestPrivilegeKeys)) \
  ROW((uint64, Callback<uint32, vector<string>>), (Channel, getChannelList)) \
  ROW((uint64, Callback<uint32>), (Audio, activateCaptureDevice), (Client, flushClientSelfUpdates), (Server, destroyServerConnectionHandler), (Server, getConnectionStatus), (Server, requestServerProperties)) \
  ROW((uint64, Callback<vector<PropertyMap>>), (Server, getClients)) \
  ROW((uint64, PropertyMap), (Server, startConnection)) \
  ROW((vector<PropertyMap>, Callback<uint32>), (Account, applySyncableItemActions)) \
  ROW((vector<string>, Callback<bool>), (Messenger, prerequest_contact_avatars)) \
  ROW((vector<string>, Callback<uint32>), (Account, setActiveBadges)) \
  ROW((int, PropertyMap, Callback<uint32>), (Hotkey, applyHotkeyProfile)) \
  ROW((int, string, Callback<uint32, PropertyMap>), (Audio, getAudioDefaultDevice)) \
  ROW((int, string, Callback<uint32, vector<PropertyMap>>), (Audio, getAudioDeviceList)) \
  ROW((string, int, Callback<uint32>), (Identity, improveIdentity)) \
  ROW((string, string, Callback<uint32, const string&>), (Account, loginAccount)) \
  ROW((string, string, Callback<uint32, uint32>), (Account, changePassword)) \
  ROW((string, string, Callback<uint32>), (Account, changeUsername), (Hotkey, renameHotkeyProfile)) \
  ROW((string, string, string), (Messenger, call_method)) \
  ROW((string, vector<string>, Callback<PropertyMap>), (Identity, exportIdentities)) \
  ROW((uint64, PropertyMap, Callback<PropertyMap>), (Audio, setAudio)) \
  ROW((uint64, bool, Callback<uint32>), (Audio, setVoiceRecording)) \
  ROW((uint64, int, Callback<uint32, string>), (Audio, getAudioCurrentMode)) \
  ROW((uint64, int, Callback<uint32>), (Audio, audioTest), (Audio, closeAudioDevice), (Audio, setLocalTestMode), (Server, setWhisperReceiveMode)) \
  ROW((uint64, string, Callback<uint32, PropertyMap>), (Channel, getChannelInfo)) \
  ROW((uint64, string, Callback<uint32, float>), (Audio, getPlaybackConfigValue), (Audio, getPreProcessorInfoValue)) \
  ROW((uint64, string, Callback<uint32, string>), (Api, requestSendServerTextMsg), (Audio, getEncodeConfigValue), (Audio, getPreProcessorConfigValue), (Channel, getParentChannelOfChannel), (General, requestIcon)) \
  ROW((uint64, string, Callback<uint32, vector<string>>), (Channel, getChannelClientList)) \
  ROW((uint64, string, Callback<uint32>), (Audio, playWaveFile), (Channel, flushChannelUpdates), (Channel, requestChannelDescription), (Permissions, requestServerGroupsByClientID), (Server, flushServerUpdates), (Server, stopConnection), (Server, usePrivilegeKey)) \
  ROW((uint64, uint16, Callback<uint32, PropertyMap>), (Client, getClientInfo), (Client, requestConnectionInfo)) \
  ROW((uint64, uint16, Callback<uint32, float>), (Audio, getClientVolumeModifier)) \
  ROW((uint64, uint16, Callback<uint32>), (Client, cleanupConnectionInfo), (Client, requestClientProperties)) \
  ROW((uint64, uint16, PropertyMap), (Audio, set3DClientAttributes)) \
  ROW((uint64, uint32, Callback<uint32, string>), (Client, requestAvatar)) \
  ROW((uint64, uint32, Callback<vector<string>>), (Account, getBadgesOfUser)) \
  ROW((uint64, uint64, Callback<uint32, int>), (Server, getServerVariableAsInt)) \
  ROW((uint64, uint64, Callback<uint32, string>), (Server, getServerVariableAsString)) \
  ROW((uint64, uint64, Callback<uint32, uint64>), (Server, getServerVariableAsUInt64)) \
  ROW((uint64, uint64, Callback<uint32>), (Audio, closeWaveFileHandle)) \
  ROW((uint64, uint64, PropertyMap), (Audio, set3DWaveAttributes)) \
  ROW((string, string, string, Callback<uint32>), (Account, createAccount)) \
  ROW((uint64, PropertyMap, PropertyMap, PropertyMap), (Audio, set3DListenerAttributes)) \
  ROW((uint64, bool, string, Callback<uint32>), (Client, requestIsTalker)) \
  ROW((uint64, double, double, Callback<uint32>), (Audio, set3DSettings)) \
  ROW((uint64, int, string, Callback<uint32, string, bool>), (Audio, getAudioCurrentDevice)) \
  ROW((uint64, string, PropertyMap, Callback<uint32, string>), (Server, createChannel)) \
  ROW((uint64, string, PropertyMap, Callback<uint32>), (Channel, setChannelVariables)) \
  ROW((uint64, string, bool, Callback<uint32, uint64>), (Audio, playWaveFileHandle)) \
  ROW((uint64, string, bool, Callback<uint32>), (Permissions, requestServerGroupClientList), (Server, deleteChannel)) \
  ROW((uint64, string, string, Callback<uint32, string>), (Api, requestSendChannelTextMsg)) \
  ROW((uint64, string, string, Callback<uint32>), (Audio, setPlaybackConfigValue), (Audio, setPreProcessorConfigValue)) \
  ROW((uint64, string, uint64, Callback<uint32, int>), (Channel, getChannelVariableAsInt)) \
  ROW((uint64, string, uint64, Callback<uint32, string>), (Channel, getChannelVariableAsString)) \
  ROW((uint64, string, uint64, Callback<uint32, uint64>), (Channel, getChannelVariableAsUInt64)) \
  ROW((uint64, uint16, bool, Callback<uint32>), (Audio, setAllowanceWhispersFrom), (Client, requestClientSetIsTalker)) \
  ROW((uint64, uint16, double, bool), (Audio, setClientVolumeModifier)) \
  ROW((uint64, uint16, string, Callback<uint32>), (Client, setClientSelfDescription)) \
  ROW((uint64, uint16, uint64, Callback<uint32, int>), (Client, getClientVariableAsInt)) \
  ROW((uint64, uint16, uint64, Callback<uint32, string>), (Client, getClientVariableAsString)) \
  ROW((uint64, uint16, uint64, Callback<uint32, uint64>), (Client, getClientVariableAsUInt64)) \
  ROW((uint64, uint64, bool, Callback<uint32>), (Audio, pauseWaveFileHandle)) \
  ROW((uint64, vector<uint16>, bool, Callback<uint32>), (Audio, requestSetClientsMute)) \
  ROW((uint64, vector<uint16>, string, Callback<uint32>), (Client, kickFromChannel), (Client, kickFromServer)) \
  ROW((uint64, vector<uint64>, vector<uint16>, Callback<uint32>), (Server, setWhisperList)) \
  ROW((int, string, string, vector<string>, Callback<uint32, vector<string>>), (Ui, showFileDialog)) \
  ROW((int, uint64, uint64, uint64, Callback<uint32, PropertyMap>), (Permissions, requestPermissions)) \
  ROW((string, string, string, PropertyMap, Callback<uint64>), (General, saveChatMessage)) \
  ROW((uint64, bool, string, string, Callback<uint32>), (Permissions, requestServerGroupClientAction)) \
  ROW((uint64, int, int, uint64, Callback<uint32>), (Server, setGroupWhisperTarget)) \
  ROW((uint64, int, string, bool, Callback<uint32>), (Permissions, requestGroupDel)) \
  ROW((uint64, int, string, int, Callback<uint32>), (Permissions, requestGroupAdd)) \
  ROW((uint64, int, string, string, Callback<uint32>), (Audio, openAudioDevice), (Permissions, requestGroupRename)) \
  ROW((uint64, string, string, Callback<uint32, uint64>, PersistentCallback<uint64, uint64, uint64, uint64>), (Server, downloadFile)) \
  ROW((uint64, string, string, string, Callback<PropertyMap, PropertyMap>), (Channel, requestFileList)) \
  ROW((uint64, string, string, string, Callback<uint32>), (Channel, requestChannelMove), (Permissions, requestChannelGroupClientList)) \
  ROW((uint64, string, uint16, bool, Callback<uint32, string>), (Api, requestSendPrivateTextMsg)) \
  ROW((uint64, string, uint64, double, Callback<uint32>), (Server, setServerVariableAsDouble)) \
  ROW((uint64, string, uint64, int, Callback<uint32>), (Channel, setChannelVariableAsInt), (Server, setServerVariableAsInt)) \
  ROW((uint64, string, uint64, string, Callback<uint32>), (Channel, setChannelVariableAsString), (Server, setServerVariableAsString)) \
  ROW((uint64, string, uint64, uint64, Callback<uint32>), (Server, setServerVariableAsUInt64)) \
  ROW((uint64, uint16, string, uint64, Callback<uint32>), (Client, banClient)) \
  ROW((uint64, uint64, int, bool, Callback<uint32>), (Client, setClientSelfVariableAsInt)) \
  ROW((uint64, uint64, string, bool, Callback<uint32>), (Client, setClientSelfVariableAsString)) \
  ROW((uint64, vector<string>, vector<string>, vector<string>, Callback<uint32>), (Permissions, requestChannelGroupClientSet)) \
  ROW((string, string, string, int64, int64, Callback<PropertyMap>), (General, getChatMessages)) \
  ROW((uint64, vector<uint16>, string, string, bool, Callback<uint32>), (Server, requestClientMove)) \
  ROW((int, uint64, uint64, uint64, bool, PropertyMap, Callback<uint32>), (Permissions, requestPermissionsAdd)) \
  ROW((int, uint64, uint64, uint64, bool, vector<uint32>, Callback<uint32>), (Permissions, requestPermissionsDel)) \
  ROW((uint64, int, string, int, string, string, Callback<uint32>), (Permissions, requestGroupCopy))
// clang-format on

// ---- Expansion helpers -------------------------------------------------------------------------

#define CV_PAGE_API_UNPAREN(...) __VA_ARGS__
// Pasting takes two steps because an operand of ## is not macro-expanded. The outer macro first
// turns CV_PAGE_API_COUNT(...) into a number, then the inner one pastes, giving CV_PAGE_API_FE_2.
// A direct paste would glue the prefix to the word CV_PAGE_API_COUNT instead.
#define CV_PAGE_API_CAT_N(a, b) CV_PAGE_API_CAT_N_(a, b)
#define CV_PAGE_API_CAT_N_(a, b) a##b
// Counts the items by how far they push the descending numbers to the right. With two items the
// numbers 12 down to 3 fill a3 to a12, so n is 2. An item's own comma is hidden by its
// parentheses. The closing ~ leaves something for the variadic part when there is a single item.
#define CV_PAGE_API_COUNT(...) CV_PAGE_API_COUNT_(__VA_ARGS__, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, ~)
// Yields its thirteenth argument, which limits a row to twelve page functions. With thirteen, n
// would be the last item itself instead of a number, and the paste that picks the CV_PAGE_API_FE_
// macro would fail. An empty list still counts as 1, so a row needs at least one item.
#define CV_PAGE_API_COUNT_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, n, ...) n

// One row to its names: CV_PAGE_FUNCTION(family, name, params) per page function.
#define CV_PAGE_API_NAMES(params, ...) \
  CV_PAGE_API_CAT_N(CV_PAGE_API_FE_, CV_PAGE_API_COUNT(__VA_ARGS__))(params, __VA_ARGS__)
// Turns a parameter list and one parenthesised item into three arguments. For (Account,
// getBookmarks), CV_PAGE_API_UNPAREN drops the item's parentheses and exposes its comma. The list
// p keeps its own parentheses, because the preprocessor does not treat angle brackets as grouping
// and would split Callback<uint32, PropertyMap> at the comma.
#define CV_PAGE_API_ONE(p, item) CV_PAGE_API_ONE_(p, CV_PAGE_API_UNPAREN item)
// The extra variadic step is what makes the exposed comma count: the arguments are expanded here,
// then scanned again as three separate arguments of CV_PAGE_API_ONE__. Calling that macro directly
// would give it two arguments, since the split into arguments happens before the item is
// unwrapped.
#define CV_PAGE_API_ONE_(...) CV_PAGE_API_ONE__(__VA_ARGS__)
// CV_PAGE_FUNCTION is looked up when the table is expanded, not here, so the same table serves a
// different definition at each use. It must be defined at that point, otherwise its name stays in
// the output as plain text. The parameter list moves from first to last place.
#define CV_PAGE_API_ONE__(p, family, name) CV_PAGE_FUNCTION(family, name, p)
// A macro cannot expand itself again, so the loop over a row's items is written out as a chain
// with one macro per count. The row (Callback<>) has two items: CV_PAGE_API_FE_2 emits
// checkForUpdate and hands the rest to this macro, which emits runUpdate and ends the chain. Items
// therefore come out in the order of the table.
#define CV_PAGE_API_FE_1(p, x) CV_PAGE_API_ONE(p, x)
#define CV_PAGE_API_FE_2(p, x, ...) CV_PAGE_API_ONE(p, x) CV_PAGE_API_FE_1(p, __VA_ARGS__)
#define CV_PAGE_API_FE_3(p, x, ...) CV_PAGE_API_ONE(p, x) CV_PAGE_API_FE_2(p, __VA_ARGS__)
#define CV_PAGE_API_FE_4(p, x, ...) CV_PAGE_API_ONE(p, x) CV_PAGE_API_FE_3(p, __VA_ARGS__)
#define CV_PAGE_API_FE_5(p, x, ...) CV_PAGE_API_ONE(p, x) CV_PAGE_API_FE_4(p, __VA_ARGS__)
#define CV_PAGE_API_FE_6(p, x, ...) CV_PAGE_API_ONE(p, x) CV_PAGE_API_FE_5(p, __VA_ARGS__)
#define CV_PAGE_API_FE_7(p, x, ...) CV_PAGE_API_ONE(p, x) CV_PAGE_API_FE_6(p, __VA_ARGS__)
#define CV_PAGE_API_FE_8(p, x, ...) CV_PAGE_API_ONE(p, x) CV_PAGE_API_FE_7(p, __VA_ARGS__)
#define CV_PAGE_API_FE_9(p, x, ...) CV_PAGE_API_ONE(p, x) CV_PAGE_API_FE_8(p, __VA_ARGS__)
#define CV_PAGE_API_FE_10(p, x, ...) CV_PAGE_API_ONE(p, x) CV_PAGE_API_FE_9(p, __VA_ARGS__)
#define CV_PAGE_API_FE_11(p, x, ...) CV_PAGE_API_ONE(p, x) CV_PAGE_API_FE_10(p, __VA_ARGS__)
// The end of the chain must agree with CV_PAGE_API_COUNT. Allowing thirteen functions in a row
// takes a CV_PAGE_API_FE_13, a 13 at the head of the descending numbers and one more placeholder
// before n. The longest row at present has nine.
#define CV_PAGE_API_FE_12(p, x, ...) CV_PAGE_API_ONE(p, x) CV_PAGE_API_FE_11(p, __VA_ARGS__)

// Whether two family tokens are the same: CV_PAGE_API_SAME(Account, Audio) is 0.
#define CV_PAGE_API_SAME_Account_Account ~, 1
// The comma in the replacement carries the result: it shifts the 1 into second place for
// CV_PAGE_API_PROBE. A family needs a line of this kind to be equal to itself. Without one the
// comparison gives 0, and the family's functions vanish from its interface with no error, although
// their rows still appear in kPageFunctions.
#define CV_PAGE_API_SAME_Audio_Audio ~, 1
#define CV_PAGE_API_SAME_Channel_Channel ~, 1
#define CV_PAGE_API_SAME_Client_Client ~, 1
#define CV_PAGE_API_SAME_General_General ~, 1
#define CV_PAGE_API_SAME_Hotkey_Hotkey ~, 1
#define CV_PAGE_API_SAME_Identity_Identity ~, 1
#define CV_PAGE_API_SAME_Messenger_Messenger ~, 1
#define CV_PAGE_API_SAME_Permissions_Permissions ~, 1
#define CV_PAGE_API_SAME_Server_Server ~, 1
#define CV_PAGE_API_SAME_Ui_Ui ~, 1
// Api is compared like a family, which lets CVApiBindingBase pick out the functions the binding
// object answers itself.
#define CV_PAGE_API_SAME_Api_Api ~, 1
#define CV_PAGE_API_SECOND(a, b, ...) b
// Gives 1 for a matching pair and 0 for any other. Audio with Audio becomes "~, 1", so the second
// of (~, 1, 0, ~) is 1. Account with Audio pastes to a name that is no macro and stays a single
// argument, so the second of (that name, 0, ~) is 0. The last ~ keeps the variadic part filled.
#define CV_PAGE_API_PROBE(...) CV_PAGE_API_SECOND(__VA_ARGS__, 0, ~)
#define CV_PAGE_API_PASTE4(a, b, c, d) a##b##c##d
// The order of the two tokens does not matter, since the defined pairs name the same family twice.
// The arguments must be the bare family tokens, because they become part of a macro name.
#define CV_PAGE_API_SAME(x, y) CV_PAGE_API_PROBE(CV_PAGE_API_PASTE4(CV_PAGE_API_SAME_, x, _, y))
// CV_PAGE_API_WHEN(condition)(tokens): the tokens when the condition is 1, nothing when 0.
#define CV_PAGE_API_WHEN(c) CV_PAGE_API_WHEN_CAT(CV_PAGE_API_WHEN_, c)
// The condition has to be reduced to 0 or 1 before it is pasted, as it is usually a
// CV_PAGE_API_SAME call. The result names CV_PAGE_API_WHEN_1 or CV_PAGE_API_WHEN_0, which then
// takes the parenthesised tokens that follow. Any other value would paste to an undefined name.
#define CV_PAGE_API_WHEN_CAT(a, b) CV_PAGE_API_WHEN_CAT_(a, b)
#define CV_PAGE_API_WHEN_CAT_(a, b) a##b
// Variadic, so the guarded tokens may contain commas outside parentheses. In the Audio interface
// an Audio function's declaration passes through here, while an Account function's declaration
// goes to CV_PAGE_API_WHEN_0 and disappears.
#define CV_PAGE_API_WHEN_1(...) __VA_ARGS__
#define CV_PAGE_API_WHEN_0(...)

namespace com::corvelant::client::ui {

// ---- Per-name rows, derived from the parameter lists -------------------------------------------

template <class T>
struct is_callback : std::false_type {};
// Matches Callback with any reply types, including Callback<>. The match is on the exact type: a
// const or reference parameter would count as an ordinary argument, so the table has to list
// handles by value.
template <class... R>
struct is_callback<Callback<R...>> : std::true_type {};
template <class T>
struct is_persistent_callback : std::false_type {};
// A separate trait, because downloadFile and startInputRecording carry both kinds of handle and
// each kind needs a position of its own.
template <class... R>
struct is_persistent_callback<PersistentCallback<R...>> : std::true_type {};

// Works on the parameter types alone: everything in it is static and computed at compile time, so
// no argument or reply handle is ever created. An empty pack is valid and stands for the list ().
template <class... Args>
struct ParameterList {
    // Converted to int so that it compares with the loop index and shares a type with the
    // positions, which use -1 for "none".
    static constexpr int count = static_cast<int>(sizeof...(Args));
    // Position of the first parameter satisfying Pred, or -1.
    template <template <class> class Pred>
    static constexpr int position() {
        // One flag per parameter. The extra false keeps the array from having zero length when the
        // list is empty, and the loop stops at count before reaching it. For downloadFile,
        // is_callback gives false, false, false, true, false and then the extra false, so the
        // position is 3. The persistent handle is found at 4.
        constexpr bool hits[] = {Pred<Args>::value..., false};
        for (int i = 0; i < count; ++i)
            if (hits[i]) return i;
        return -1;
    }
    // Positions count from zero over the whole list, ordinary arguments included. For setAudio,
    // with (uint64, PropertyMap, Callback<PropertyMap>), this is 2 and persistent_position is -1.
    static constexpr int callback_position = position<is_callback>();
    static constexpr int persistent_position = position<is_persistent_callback>();
};

// An aggregate filled by position from CV_PAGE_FUNCTION below, so the order of the fields is part
// of the contract. The three int fields stand together, and swapping two of them would compile and
// give wrong positions. The views point to string literals and stay valid for the whole run.
struct PageFunctionRow {
    std::string_view family;       // "Account" ... "Ui", or "Api" for the binding object's own
    std::string_view name;         // the page name, without the "CVClient." prefix
    // The outer parentheses are included, so an empty list reads "()".
    std::string_view parameters;   // the parameter list as written in the table
    // Reply handles are counted too: getChannels, with (uint64, Callback<PropertyMap>), has 2.
    int parameter_count;
    int callback_position;         // entry of the one-shot callback id, -1 when none
    int persistent_position;       // entry of the persistent callback id, -1 when none
    // True for setLogLevel, for example, whose single parameter is a uint32 and whose two
    // positions are both -1.
    bool no_reply;                 // no reply handle at all
};

// Builds one array element, and the trailing comma separates it from the next. The list is used in
// two forms: #params keeps it as text, while CV_PAGE_API_UNPAREN strips the parentheses to make
// template arguments, as in ParameterList<uint32, Callback<string>>. The macro is undefined again
// after the arrays, so a file that needs its own CV_PAGE_FUNCTION must define it after including
// this header.
#define CV_PAGE_FUNCTION(family, name, params)                                                          \
    PageFunctionRow{#family, #name, #params, ParameterList<CV_PAGE_API_UNPAREN params>::count,         \
                    ParameterList<CV_PAGE_API_UNPAREN params>::callback_position,                     \
                    ParameterList<CV_PAGE_API_UNPAREN params>::persistent_position,                   \
                    ParameterList<CV_PAGE_API_UNPAREN params>::callback_position < 0 &&               \
                        ParameterList<CV_PAGE_API_UNPAREN params>::persistent_position < 0},
// Used in place of CV_PAGE_API_NAMES as the row macro. It drops the items, so a row gives one
// string however many functions it holds.
#define CV_PAGE_API_LIST_TEXT(params, ...) #params,

// Every page function, in table order.
inline constexpr PageFunctionRow kPageFunctions[] = {CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)};
// Every parameter list, as written, in table order.
inline constexpr std::string_view kPageParameterLists[] = {CV_PAGE_API_LISTS(CV_PAGE_API_LIST_TEXT)};

#undef CV_PAGE_API_LIST_TEXT
#undef CV_PAGE_FUNCTION

// std::size needs no further header here, as <array> and <string_view> both provide it.
inline constexpr std::size_t kPageFunctionCount = std::size(kPageFunctions);
inline constexpr std::size_t kPageParameterListCount = std::size(kPageParameterLists);
// Pins the size of the table, so a row or function lost or added by accident stops the build. A
// function added to an existing row changes this number alone, while a new row changes the next
// one as well. A renamed function, or one moved to another family, is not noticed.
static_assert(kPageFunctionCount == 187);
static_assert(kPageParameterListCount == 123);

// The prefix of a page-call message name.
inline constexpr std::string_view kPageCallPrefix = "CVClient.";

// The row of a page name, or null.
constexpr const PageFunctionRow* find_page_function(std::string_view name) {
    // A linear search with an exact, case-sensitive match on the bare name: "getBookmarks" is
    // found, "CVClient.getBookmarks" is not, so a caller has to remove kPageCallPrefix first. If
    // two rows had the same name, the first in table order would win. The pointer refers to an
    // element of the constant array, so it stays valid and must not be freed.
    for (const auto& row : kPageFunctions)
        if (row.name == name) return &row;
    // An unknown name, the empty one included, ends here, so a caller has to test the result
    // before using the row.
    return nullptr;
}

}  // namespace com::corvelant::client::ui
