// The flat API's permission and group commands: each function is one row of the table below and
// passes its arguments in the order the row writes them (which is not always the argument order).
#include "clientlib/command_rows.h"
#include "clientlib_api/cv3client.h"

using command_rows::Column;
using command_rows::Lead;
using command_rows::Row;
using command_rows::send;

namespace {
constexpr Lead kId = Lead::Id;
constexpr Lead kLow16 = Lead::Low16;
constexpr Lead kText = Lead::Text;
constexpr Lead kWord = Lead::Word;
constexpr Column kSigned = Column::Signed;
constexpr Column kFlag = Column::Flag;
constexpr Column kIds = Column::Id;

// The add-permission rows differ in their items: "clientaddperm" carries a skip flag,
// "servergroupaddperm" a negated and a skip flag, the channel ones neither. Group deletions write
// "force" always, with the caller's value.
const Row kChannelAddPerm{"channeladdperm", {{"cid", kId}}, {{"permid", kSigned}, {"permvalue", kSigned}}};
const Row kChannelClientAddPerm{
    "channelclientaddperm", {{"cid", kId}, {"cldbid", kId}}, {{"permid", kSigned}, {"permvalue", kSigned}}};
const Row kChannelClientDelPerm{"channelclientdelperm", {{"cid", kId}, {"cldbid", kId}}, {{"permid", kSigned}}};
const Row kChannelClientPermList{"channelclientpermlist", {{"cid", kId}, {"cldbid", kId}}, {}};
const Row kChannelDelPerm{"channeldelperm", {{"cid", kId}}, {{"permid", kSigned}}};
const Row kChannelGroupAdd{"channelgroupadd", {{"name", kText}, {"type", kLow16}}, {}};
const Row kChannelGroupAddPerm{
    "channelgroupaddperm", {{"cgid", kId}, {"continueonerror", kWord}}, {{"permid", kSigned}, {"permvalue", kSigned}}};
const Row kChannelGroupClientList{"channelgroupclientlist", {{"cid", kId}, {"cgid", kId}, {"cldbid", kId}}, {}};
const Row kChannelGroupCopy{
    "channelgroupcopy", {{"name", kText}, {"scgid", kId}, {"tcgid", kId}, {"type", kLow16}}, {}};
const Row kChannelGroupDel{"channelgroupdel", {{"cgid", kId}, {"force", kLow16}}, {}};
const Row kChannelGroupDelPerm{"channelgroupdelperm", {{"cgid", kId}, {"continueonerror", kWord}}, {{"permid", kSigned}}};
const Row kChannelGroupList{"channelgrouplist", {}, {}};
const Row kChannelGroupPermList{"channelgrouppermlist", {{"cgid", kId}}, {}};
const Row kChannelGroupRename{"channelgrouprename", {{"cgid", kId}, {"name", kText}}, {}};
const Row kChannelPermList{"channelpermlist", {{"cid", kId}}, {}};
const Row kClientAddPerm{
    "clientaddperm", {{"cldbid", kId}}, {{"permid", kSigned}, {"permvalue", kSigned}, {"permskip", kFlag}}};
const Row kClientDelPerm{"clientdelperm", {{"cldbid", kId}}, {{"permid", kSigned}}};
const Row kClientPermList{"clientpermlist", {{"cldbid", kId}}, {}};
const Row kPermissionList{"permissionlist", {}, {}};
const Row kPermOverview{"permoverview", {{"cldbid", kId}, {"cid", kId}, {"permid", kId}}, {}};
const Row kServerGroupAdd{"servergroupadd", {{"name", kText}, {"type", kLow16}}, {}};
const Row kServerGroupAddClient{"servergroupaddclient", {{"sgid", kId}, {"cldbid", kId}}, {}};
const Row kServerGroupAddPerm{"servergroupaddperm",
                              {{"sgid", kId}, {"continueonerror", kWord}},
                              {{"permid", kSigned}, {"permvalue", kSigned}, {"permnegated", kFlag}, {"permskip", kFlag}}};
const Row kServerGroupClientList{"servergroupclientlist", {{"sgid", kId}, {"-names", kWord}}, {}};
const Row kServerGroupCopy{
    "servergroupcopy", {{"name", kText}, {"ssgid", kId}, {"tsgid", kId}, {"type", kLow16}}, {}};
const Row kServerGroupDel{"servergroupdel", {{"sgid", kId}, {"force", kLow16}}, {}};
const Row kServerGroupDelClient{"servergroupdelclient", {{"sgid", kId}, {"cldbid", kId}}, {}};
const Row kServerGroupDelPerm{"servergroupdelperm", {{"sgid", kId}, {"continueonerror", kWord}}, {{"permid", kSigned}}};
const Row kServerGroupList{"servergrouplist", {}, {}};
const Row kServerGroupPermList{"servergrouppermlist", {{"sgid", kId}}, {}};
const Row kServerGroupRename{"servergrouprename", {{"sgid", kId}, {"name", kText}}, {}};
const Row kServerGroupsByClientId{"servergroupsbyclientid", {{"cldbid", kId}}, {}};
const Row kSetClientChannelGroup{"setclientchannelgroup", {}, {{"cgid", kIds}, {"cid", kIds}, {"cldbid", kIds}}};
}  // namespace

extern "C" {

unsigned int cv3client_requestChannelAddPerm(uint64_t id, uint64_t channelID, const int* permissionIDArray,
                                             const int* permissionValueArray, int arraySize, const char* returnCode) {
    return send(kChannelAddPerm, id, returnCode, {channelID}, {permissionIDArray, permissionValueArray}, arraySize);
}
unsigned int cv3client_requestChannelClientAddPerm(uint64_t id, uint64_t channelID, uint64_t clientDatabaseID,
                                                   const int* permissionIDArray, const int* permissionValueArray,
                                                   int arraySize, const char* returnCode) {
    return send(kChannelClientAddPerm, id, returnCode, {channelID, clientDatabaseID},
                {permissionIDArray, permissionValueArray}, arraySize);
}
unsigned int cv3client_requestChannelClientDelPerm(uint64_t id, uint64_t channelID, uint64_t clientDatabaseID,
                                                   const int* permissionIDArray, int arraySize,
                                                   const char* returnCode) {
    return send(kChannelClientDelPerm, id, returnCode, {channelID, clientDatabaseID}, {permissionIDArray}, arraySize);
}
unsigned int cv3client_requestChannelClientPermList(uint64_t id, uint64_t channelID, uint64_t clientDatabaseID,
                                                    const char* returnCode) {
    return send(kChannelClientPermList, id, returnCode, {channelID, clientDatabaseID});
}
unsigned int cv3client_requestChannelDelPerm(uint64_t id, uint64_t channelID, const int* permissionIDArray,
                                             int arraySize, const char* returnCode) {
    return send(kChannelDelPerm, id, returnCode, {channelID}, {permissionIDArray}, arraySize);
}
unsigned int cv3client_requestChannelGroupAdd(uint64_t id, const char* groupName, int groupType,
                                              const char* returnCode) {
    return send(kChannelGroupAdd, id, returnCode, {groupName, groupType});
}
unsigned int cv3client_requestChannelGroupAddPerm(uint64_t id, uint64_t channelGroupID, int continueOnError,
                                                  const int* permissionIDArray, const int* permissionValueArray,
                                                  int arraySize, const char* returnCode) {
    return send(kChannelGroupAddPerm, id, returnCode, {channelGroupID, continueOnError},
                {permissionIDArray, permissionValueArray}, arraySize);
}
unsigned int cv3client_requestChannelGroupClientList(uint64_t id, uint64_t channelID, uint64_t clientDatabaseID,
                                                     uint64_t channelGroupID, const char* returnCode) {
    return send(kChannelGroupClientList, id, returnCode, {channelID, channelGroupID, clientDatabaseID});
}
unsigned int cv3client_requestChannelGroupCopy(uint64_t id, const char* groupName, int groupType,
                                               uint64_t sourceChannelGroupID, uint64_t targetChannelGroupID,
                                               const char* returnCode) {
    return send(kChannelGroupCopy, id, returnCode, {groupName, sourceChannelGroupID, targetChannelGroupID, groupType});
}
unsigned int cv3client_requestChannelGroupDel(uint64_t id, uint64_t channelGroupID, int force, const char* returnCode) {
    return send(kChannelGroupDel, id, returnCode, {channelGroupID, force});
}
unsigned int cv3client_requestChannelGroupDelPerm(uint64_t id, uint64_t channelGroupID, int continueOnError,
                                                  const int* permissionIDArray, int arraySize,
                                                  const char* returnCode) {
    return send(kChannelGroupDelPerm, id, returnCode, {channelGroupID, continueOnError}, {permissionIDArray},
                arraySize);
}
unsigned int cv3client_requestChannelGroupList(uint64_t id, const char* returnCode) {
    return send(kChannelGroupList, id, returnCode, {});
}
unsigned int cv3client_requestChannelGroupPermList(uint64_t id, uint64_t channelGroupID, const char* returnCode) {
    return send(kChannelGroupPermList, id, returnCode, {channelGroupID});
}
unsigned int cv3client_requestChannelGroupRename(uint64_t id, uint64_t channelGroupID, const char* groupName,
                                                 const char* returnCode) {
    return send(kChannelGroupRename, id, returnCode, {channelGroupID, groupName});
}
unsigned int cv3client_requestChannelPermList(uint64_t id, uint64_t channelID, const char* returnCode) {
    return send(kChannelPermList, id, returnCode, {channelID});
}
unsigned int cv3client_requestClientAddPerm(uint64_t id, uint64_t clientDatabaseID, const int* permissionIDArray,
                                            const int* permissionValueArray, const int* permissionSkipArray,
                                            int arraySize, const char* returnCode) {
    return send(kClientAddPerm, id, returnCode, {clientDatabaseID},
                {permissionIDArray, permissionValueArray, permissionSkipArray}, arraySize);
}
unsigned int cv3client_requestClientDelPerm(uint64_t id, uint64_t clientDatabaseID, const int* permissionIDArray,
                                            int arraySize, const char* returnCode) {
    return send(kClientDelPerm, id, returnCode, {clientDatabaseID}, {permissionIDArray}, arraySize);
}
unsigned int cv3client_requestClientPermList(uint64_t id, uint64_t clientDatabaseID, const char* returnCode) {
    return send(kClientPermList, id, returnCode, {clientDatabaseID});
}
unsigned int cv3client_requestPermissionList(uint64_t id, const char* returnCode) {
    return send(kPermissionList, id, returnCode, {});
}
unsigned int cv3client_requestPermOverview(uint64_t id, uint64_t clientDatabaseID, uint64_t channelID,
                                           const char* returnCode) {
    return send(kPermOverview, id, returnCode, {clientDatabaseID, channelID, uint64_t{0}});
}
unsigned int cv3client_requestServerGroupAdd(uint64_t id, const char* groupName, int groupType,
                                             const char* returnCode) {
    return send(kServerGroupAdd, id, returnCode, {groupName, groupType});
}
unsigned int cv3client_requestServerGroupAddClient(uint64_t id, uint64_t serverGroupID, uint64_t clientDatabaseID,
                                                   const char* returnCode) {
    return send(kServerGroupAddClient, id, returnCode, {serverGroupID, clientDatabaseID});
}
unsigned int cv3client_requestServerGroupAddPerm(uint64_t id, uint64_t serverGroupID, int continueOnError,
                                                 const int* permissionIDArray, const int* permissionValueArray,
                                                 const int* permissionNegatedArray, const int* permissionSkipArray,
                                                 int arraySize, const char* returnCode) {
    return send(kServerGroupAddPerm, id, returnCode, {serverGroupID, continueOnError},
                {permissionIDArray, permissionValueArray, permissionNegatedArray, permissionSkipArray}, arraySize);
}
unsigned int cv3client_requestServerGroupClientList(uint64_t id, uint64_t serverGroupID, int withNames,
                                                    const char* returnCode) {
    return send(kServerGroupClientList, id, returnCode, {serverGroupID, withNames});
}
unsigned int cv3client_requestServerGroupCopy(uint64_t id, const char* groupName, int groupType,
                                              uint64_t sourceServerGroupID, uint64_t targetServerGroupID,
                                              const char* returnCode) {
    return send(kServerGroupCopy, id, returnCode, {groupName, sourceServerGroupID, targetServerGroupID, groupType});
}
unsigned int cv3client_requestServerGroupDel(uint64_t id, uint64_t serverGroupID, int force, const char* returnCode) {
    return send(kServerGroupDel, id, returnCode, {serverGroupID, force});
}
unsigned int cv3client_requestServerGroupDelClient(uint64_t id, uint64_t serverGroupID, uint64_t clientDatabaseID,
                                                   const char* returnCode) {
    return send(kServerGroupDelClient, id, returnCode, {serverGroupID, clientDatabaseID});
}
unsigned int cv3client_requestServerGroupDelPerm(uint64_t id, uint64_t serverGroupID, int continueOnError,
                                                 const int* permissionIDArray, int arraySize,
                                                 const char* returnCode) {
    return send(kServerGroupDelPerm, id, returnCode, {serverGroupID, continueOnError}, {permissionIDArray}, arraySize);
}
unsigned int cv3client_requestServerGroupList(uint64_t id, const char* returnCode) {
    return send(kServerGroupList, id, returnCode, {});
}
unsigned int cv3client_requestServerGroupPermList(uint64_t id, uint64_t serverGroupID, const char* returnCode) {
    return send(kServerGroupPermList, id, returnCode, {serverGroupID});
}
unsigned int cv3client_requestServerGroupRename(uint64_t id, uint64_t serverGroupID, const char* groupName,
                                                const char* returnCode) {
    return send(kServerGroupRename, id, returnCode, {serverGroupID, groupName});
}
unsigned int cv3client_requestServerGroupsByClientID(uint64_t id, uint64_t clientDatabaseID, const char* returnCode) {
    return send(kServerGroupsByClientId, id, returnCode, {clientDatabaseID});
}
unsigned int cv3client_requestSetClientChannelGroup(uint64_t id, const uint64_t* channelGroupIDArray,
                                                    const uint64_t* channelIDArray,
                                                    const uint64_t* clientDatabaseIDArray, int arraySize,
                                                    const char* returnCode) {
    return send(kSetClientChannelGroup, id, returnCode, {}, {channelGroupIDArray, channelIDArray, clientDatabaseIDArray},
                arraySize);
}

}  // extern "C"
