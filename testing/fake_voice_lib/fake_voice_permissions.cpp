// The permission, group, privilege-key and whisper-target functions of the fake
// voice library: each records "name(arguments)" (arrays as "[a b c]", a null
// array as "<null>") and answers its scripted result. The own whisper list
// refuses more than 64 channels or clients with 1541.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fake_voice_lib.h"

namespace cv_testing {

namespace ui = com::corvelant::client::ui;

namespace {

constexpr unsigned int kInvalidParameterSize = 1541;

FakeVoiceLib& fake() {
    FakeVoiceLib* f = FakeVoiceLib::current();
    if (!f) std::abort();
    return *f;
}

std::string text_of(const char* text) {
    return text ? std::string(text) : std::string("<null>");
}

template <class T>
std::string array_text(const T* values, int size) {
    if (!values) return "<null>";
    std::string out = "[";
    for (int i = 0; i < size; ++i) out += (i ? " " : "") + std::to_string(values[i]);
    return out + "]";
}

template <class T>
std::size_t list_size(const T* values) {
    std::size_t n = 0;
    while (values && values[n] != 0) ++n;
    return n;
}

template <class T>
std::string zero_list_text(const T* values) {
    return array_text(values, static_cast<int>(list_size(values)));
}

unsigned int f_requestPermissionList(std::uint64_t serverConnectionHandlerID, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestPermissionList", std::to_string(serverConnectionHandlerID) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestPermOverview(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                   std::uint64_t channelID, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestPermOverview",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(clientDatabaseID) + "," +
                      std::to_string(channelID) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestServerGroupPermList(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                          const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call(
        "requestServerGroupPermList",
        std::to_string(serverConnectionHandlerID) + "," + std::to_string(serverGroupID) + "," + text_of(returnCode),
        serverConnectionHandlerID);
}

unsigned int f_requestChannelGroupPermList(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                           const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call(
        "requestChannelGroupPermList",
        std::to_string(serverConnectionHandlerID) + "," + std::to_string(channelGroupID) + "," + text_of(returnCode),
        serverConnectionHandlerID);
}

unsigned int f_requestChannelPermList(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                      const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call(
        "requestChannelPermList",
        std::to_string(serverConnectionHandlerID) + "," + std::to_string(channelID) + "," + text_of(returnCode),
        serverConnectionHandlerID);
}

unsigned int f_requestClientPermList(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                     const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call(
        "requestClientPermList",
        std::to_string(serverConnectionHandlerID) + "," + std::to_string(clientDatabaseID) + "," + text_of(returnCode),
        serverConnectionHandlerID);
}

unsigned int f_requestChannelClientPermList(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                            std::uint64_t clientDatabaseID, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestChannelClientPermList",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(channelID) + "," +
                      std::to_string(clientDatabaseID) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestServerGroupAddPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                         int continueOnError, const int* permissionIDArray,
                                         const int* permissionValueArray, const int* permissionNegatedArray,
                                         const int* permissionSkipArray, int arraySize, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestServerGroupAddPerm",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(serverGroupID) + "," +
                      std::to_string(continueOnError) + "," + array_text(permissionIDArray, arraySize) + "," +
                      array_text(permissionValueArray, arraySize) + "," +
                      array_text(permissionNegatedArray, arraySize) + "," + array_text(permissionSkipArray, arraySize) +
                      "," + std::to_string(arraySize) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestChannelGroupAddPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                          int continueOnError, const int* permissionIDArray,
                                          const int* permissionValueArray, int arraySize, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestChannelGroupAddPerm",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(channelGroupID) + "," +
                      std::to_string(continueOnError) + "," + array_text(permissionIDArray, arraySize) + "," +
                      array_text(permissionValueArray, arraySize) + "," + std::to_string(arraySize) + "," +
                      text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestChannelAddPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                     const int* permissionIDArray, const int* permissionValueArray, int arraySize,
                                     const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestChannelAddPerm",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(channelID) + "," +
                      array_text(permissionIDArray, arraySize) + "," + array_text(permissionValueArray, arraySize) +
                      "," + std::to_string(arraySize) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestClientAddPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                    const int* permissionIDArray, const int* permissionValueArray,
                                    const int* permissionSkipArray, int arraySize, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestClientAddPerm",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(clientDatabaseID) + "," +
                      array_text(permissionIDArray, arraySize) + "," + array_text(permissionValueArray, arraySize) +
                      "," + array_text(permissionSkipArray, arraySize) + "," + std::to_string(arraySize) + "," +
                      text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestChannelClientAddPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                           std::uint64_t clientDatabaseID, const int* permissionIDArray,
                                           const int* permissionValueArray, int arraySize, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestChannelClientAddPerm",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(channelID) + "," +
                      std::to_string(clientDatabaseID) + "," + array_text(permissionIDArray, arraySize) + "," +
                      array_text(permissionValueArray, arraySize) + "," + std::to_string(arraySize) + "," +
                      text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestServerGroupDelPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                         int continueOnError, const int* permissionIDArray, int arraySize,
                                         const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestServerGroupDelPerm",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(serverGroupID) + "," +
                      std::to_string(continueOnError) + "," + array_text(permissionIDArray, arraySize) + "," +
                      std::to_string(arraySize) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestChannelGroupDelPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                          int continueOnError, const int* permissionIDArray, int arraySize,
                                          const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestChannelGroupDelPerm",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(channelGroupID) + "," +
                      std::to_string(continueOnError) + "," + array_text(permissionIDArray, arraySize) + "," +
                      std::to_string(arraySize) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestChannelDelPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                     const int* permissionIDArray, int arraySize, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestChannelDelPerm",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(channelID) + "," +
                      array_text(permissionIDArray, arraySize) + "," + std::to_string(arraySize) + "," +
                      text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestClientDelPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                    const int* permissionIDArray, int arraySize, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestClientDelPerm",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(clientDatabaseID) + "," +
                      array_text(permissionIDArray, arraySize) + "," + std::to_string(arraySize) + "," +
                      text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestChannelClientDelPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                           std::uint64_t clientDatabaseID, const int* permissionIDArray, int arraySize,
                                           const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestChannelClientDelPerm",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(channelID) + "," +
                      std::to_string(clientDatabaseID) + "," + array_text(permissionIDArray, arraySize) + "," +
                      std::to_string(arraySize) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestServerGroupAdd(std::uint64_t serverConnectionHandlerID, const char* groupName, int groupType,
                                     const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestServerGroupAdd",
                  std::to_string(serverConnectionHandlerID) + "," + text_of(groupName) + "," +
                      std::to_string(groupType) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestChannelGroupAdd(std::uint64_t serverConnectionHandlerID, const char* groupName, int groupType,
                                      const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestChannelGroupAdd",
                  std::to_string(serverConnectionHandlerID) + "," + text_of(groupName) + "," +
                      std::to_string(groupType) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestServerGroupCopy(std::uint64_t serverConnectionHandlerID, const char* groupName, int groupType,
                                      std::uint64_t sourceServerGroupID, std::uint64_t targetServerGroupID,
                                      const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestServerGroupCopy",
                  std::to_string(serverConnectionHandlerID) + "," + text_of(groupName) + "," +
                      std::to_string(groupType) + "," + std::to_string(sourceServerGroupID) + "," +
                      std::to_string(targetServerGroupID) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestChannelGroupCopy(std::uint64_t serverConnectionHandlerID, const char* groupName, int groupType,
                                       std::uint64_t sourceChannelGroupID, std::uint64_t targetChannelGroupID,
                                       const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestChannelGroupCopy",
                  std::to_string(serverConnectionHandlerID) + "," + text_of(groupName) + "," +
                      std::to_string(groupType) + "," + std::to_string(sourceChannelGroupID) + "," +
                      std::to_string(targetChannelGroupID) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestServerGroupDel(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID, int force,
                                     const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestServerGroupDel",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(serverGroupID) + "," +
                      std::to_string(force) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestChannelGroupDel(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID, int force,
                                      const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestChannelGroupDel",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(channelGroupID) + "," +
                      std::to_string(force) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestServerGroupRename(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                        const char* groupName, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestServerGroupRename",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(serverGroupID) + "," +
                      text_of(groupName) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestChannelGroupRename(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                         const char* groupName, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestChannelGroupRename",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(channelGroupID) + "," +
                      text_of(groupName) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestServerGroupAddClient(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                           std::uint64_t clientDatabaseID, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestServerGroupAddClient",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(serverGroupID) + "," +
                      std::to_string(clientDatabaseID) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestServerGroupDelClient(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                           std::uint64_t clientDatabaseID, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestServerGroupDelClient",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(serverGroupID) + "," +
                      std::to_string(clientDatabaseID) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestServerGroupsByClientID(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                             const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call(
        "requestServerGroupsByClientID",
        std::to_string(serverConnectionHandlerID) + "," + std::to_string(clientDatabaseID) + "," + text_of(returnCode),
        serverConnectionHandlerID);
}

unsigned int f_requestServerGroupClientList(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                            int withNames, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestServerGroupClientList",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(serverGroupID) + "," +
                      std::to_string(withNames) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestChannelGroupClientList(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                             std::uint64_t clientDatabaseID, std::uint64_t channelGroupID,
                                             const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestChannelGroupClientList",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(channelID) + "," +
                      std::to_string(clientDatabaseID) + "," + std::to_string(channelGroupID) + "," +
                      text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestSetClientChannelGroup(std::uint64_t serverConnectionHandlerID,
                                            const std::uint64_t* channelGroupIDArray,
                                            const std::uint64_t* channelIDArray,
                                            const std::uint64_t* clientDatabaseIDArray, int arraySize,
                                            const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestSetClientChannelGroup",
                  std::to_string(serverConnectionHandlerID) + "," + array_text(channelGroupIDArray, arraySize) + "," +
                      array_text(channelIDArray, arraySize) + "," + array_text(clientDatabaseIDArray, arraySize) + "," +
                      std::to_string(arraySize) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_requestTokenList(std::uint64_t serverConnectionHandlerID, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    return f.call("requestTokenList", std::to_string(serverConnectionHandlerID) + "," + text_of(returnCode),
                  serverConnectionHandlerID);
}

unsigned int f_setGroupWhisperTarget(std::uint64_t serverConnectionHandlerID, int groupWhisperType,
                                     int groupWhisperTargetMode, std::uint64_t targetID) {
    auto& f = fake();
    return f.call("setGroupWhisperTarget",
                  std::to_string(serverConnectionHandlerID) + "," + std::to_string(groupWhisperType) + "," +
                      std::to_string(groupWhisperTargetMode) + "," + std::to_string(targetID),
                  serverConnectionHandlerID);
}

unsigned int f_requestClientSetWhisperList(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                           const std::uint64_t* targetChannelIDArray,
                                           const std::uint16_t* targetClientIDArray, const char* returnCode) {
    auto& f = fake();
    f.keep_return_code(returnCode);
    const unsigned int code = f.call("requestClientSetWhisperList",
                                     std::to_string(serverConnectionHandlerID) + "," + std::to_string(clientID) + "," +
                                         zero_list_text(targetChannelIDArray) + "," +
                                         zero_list_text(targetClientIDArray) + "," + text_of(returnCode),
                                     serverConnectionHandlerID);
    if (code != 0) return code;
    if (list_size(targetChannelIDArray) > 64 || list_size(targetClientIDArray) > 64) return kInvalidParameterSize;
    return 0;
}

}  // namespace

void add_permission_functions(ui::VoiceLibApi& api) {
    api.requestPermissionList = &f_requestPermissionList;
    api.requestPermOverview = &f_requestPermOverview;
    api.requestServerGroupPermList = &f_requestServerGroupPermList;
    api.requestChannelGroupPermList = &f_requestChannelGroupPermList;
    api.requestChannelPermList = &f_requestChannelPermList;
    api.requestClientPermList = &f_requestClientPermList;
    api.requestChannelClientPermList = &f_requestChannelClientPermList;
    api.requestServerGroupAddPerm = &f_requestServerGroupAddPerm;
    api.requestChannelGroupAddPerm = &f_requestChannelGroupAddPerm;
    api.requestChannelAddPerm = &f_requestChannelAddPerm;
    api.requestClientAddPerm = &f_requestClientAddPerm;
    api.requestChannelClientAddPerm = &f_requestChannelClientAddPerm;
    api.requestServerGroupDelPerm = &f_requestServerGroupDelPerm;
    api.requestChannelGroupDelPerm = &f_requestChannelGroupDelPerm;
    api.requestChannelDelPerm = &f_requestChannelDelPerm;
    api.requestClientDelPerm = &f_requestClientDelPerm;
    api.requestChannelClientDelPerm = &f_requestChannelClientDelPerm;
    api.requestServerGroupAdd = &f_requestServerGroupAdd;
    api.requestChannelGroupAdd = &f_requestChannelGroupAdd;
    api.requestServerGroupCopy = &f_requestServerGroupCopy;
    api.requestChannelGroupCopy = &f_requestChannelGroupCopy;
    api.requestServerGroupDel = &f_requestServerGroupDel;
    api.requestChannelGroupDel = &f_requestChannelGroupDel;
    api.requestServerGroupRename = &f_requestServerGroupRename;
    api.requestChannelGroupRename = &f_requestChannelGroupRename;
    api.requestServerGroupAddClient = &f_requestServerGroupAddClient;
    api.requestServerGroupDelClient = &f_requestServerGroupDelClient;
    api.requestServerGroupsByClientID = &f_requestServerGroupsByClientID;
    api.requestServerGroupClientList = &f_requestServerGroupClientList;
    api.requestChannelGroupClientList = &f_requestChannelGroupClientList;
    api.requestSetClientChannelGroup = &f_requestSetClientChannelGroup;
    api.requestTokenList = &f_requestTokenList;
    api.setGroupWhisperTarget = &f_setGroupWhisperTarget;
    api.requestClientSetWhisperList = &f_requestClientSetWhisperList;
}

}  // namespace cv_testing
