// The permission, group, privilege-key and whisper-target functions of the fake
// voice library: each records "name(arguments)" (arrays as "[a b c]", a null
// array as "<null>") and answers its scripted result. The own whisper list
// refuses more than 64 channels or clients with 1541.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "fake_voice_lib.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace cv_testing {

namespace ui = com::corvelant::client::ui;

namespace {

// Finds the current FakeVoiceLib for the functions below and aborts if there is none. They share
// one path: a table function passes its arguments to request or record, arg_text turns each into
// text, and call stores the line and answers the scripted result. Permissions, groups and keys are
// not modelled, so an added permission changes nothing that a later call would answer.
FakeVoiceLib& fake() {
    FakeVoiceLib* f = FakeVoiceLib::current();
    if (!f) std::abort();
    return *f;
}

// An array argument, already in its recorded form.
struct ArrayText {
    // A type of its own lets arg_text pick the right overload. A bare int pointer matches none of
    // them, so an array that was not passed through array_text does not compile.
    std::string text;
};

// The caller must give at least `size` readable elements, because the size arrives as a separate
// argument and cannot be checked here.
template <class T>
ArrayText array_text(const T* values, int size) {
    // Null is handled before the size is looked at, so a null array with size 3 is still "<null>".
    // A real array with size 0 gives "[]" instead.
    if (!values) return {"<null>"};
    std::string out = "[";
    // Elements are parted by spaces, because commas already part the arguments. Values 3 and 5
    // give "[3 5]".
    for (int i = 0; i < size; ++i) out += (i ? " " : "") + std::to_string(values[i]);
    return {out + "]"};
}

template <class T>
std::size_t list_size(const T* values) {
    // Counts up to, but not including, the closing 0: 7 9 0 has the size 2. A null list counts as
    // empty, and a list without a 0 at its end must not be passed.
    std::size_t n = 0;
    while (values && values[n] != 0) ++n;
    return n;
}

template <class T>
ArrayText zero_list_text(const T* values) {
    // The null pointer is passed on, so a null list is recorded as "<null>" and a list holding
    // only the closing 0 as "[]", although both have the size 0.
    return array_text(values, static_cast<int>(list_size(values)));
}

// These overloads must stand before record, which picks one of them for each argument. Names and
// return codes that are null become "<null>".
std::string arg_text(const char* text) { return text ? std::string(text) : std::string("<null>"); }
std::string arg_text(const ArrayText& array) { return array.text; }
// Limited to integer types, so ids and flags of each width share one overload while pointers are
// kept out of it.
template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
std::string arg_text(T value) {
    return std::to_string(value);
}

// Records "name(handler,arguments...)" for the connection `handler` and answers its result.
template <class... Args>
unsigned int record(const char* name, std::uint64_t handler, const Args&... args) {
    // The handler comes first, and the fold adds the others from left to right, each after a
    // comma. Handler 1 with the arguments 2, 0 and 7 gives "1,2,0,7".
    std::string arguments = std::to_string(handler);
    ((arguments += "," + arg_text(args)), ...);
    // The handler is passed again as a number, next to its text form, to name the connection the
    // call belongs to.
    return fake().call(name, arguments, handler);
}

// A request to the server: its return code is kept, and recorded as its last argument.
template <class... Args>
unsigned int request(const char* name, std::uint64_t handler, const char* returnCode, const Args&... args) {
    // Stored before the call is recorded, so a thread woken by the recorded call finds the return
    // code in place. It is kept even when the scripted result is an error.
    fake().keep_return_code(returnCode);
    // The return code sits before the pack in this function's parameters, as the pack must come
    // last to be deduced, and is moved to the end here. Handler 1, return code "rc" and channel 5
    // are recorded as "1,5,rc".
    return record(name, handler, args..., returnCode);
}

// With no arguments of its own, the record holds just the handler and the return code, as in
// "requestPermissionList(1,rc)".
unsigned int f_requestPermissionList(std::uint64_t serverConnectionHandlerID, const char* returnCode) {
    return request("requestPermissionList", serverConnectionHandlerID, returnCode);
}

unsigned int f_requestPermOverview(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                   std::uint64_t channelID, const char* returnCode) {
    // The client's database id comes before the channel: client 20 and channel 4 on handler 1 give
    // "1,20,4,rc". The channel-client functions below use the opposite order.
    return request("requestPermOverview", serverConnectionHandlerID, returnCode, clientDatabaseID, channelID);
}

unsigned int f_requestServerGroupPermList(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                          const char* returnCode) {
    // The group is recorded as a bare number, so only the function name tells a server group from
    // a channel group with the same id.
    return request("requestServerGroupPermList", serverConnectionHandlerID, returnCode, serverGroupID);
}

unsigned int f_requestChannelGroupPermList(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                           const char* returnCode) {
    return request("requestChannelGroupPermList", serverConnectionHandlerID, returnCode, channelGroupID);
}

unsigned int f_requestChannelPermList(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                      const char* returnCode) {
    // No list is sent back from here. A test that needs an answer has to raise the event itself.
    return request("requestChannelPermList", serverConnectionHandlerID, returnCode, channelID);
}

unsigned int f_requestClientPermList(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                     const char* returnCode) {
    // Takes the client's 64-bit database id, not the 16-bit client id that
    // requestClientSetWhisperList uses.
    return request("requestClientPermList", serverConnectionHandlerID, returnCode, clientDatabaseID);
}

unsigned int f_requestChannelClientPermList(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                            std::uint64_t clientDatabaseID, const char* returnCode) {
    // Channel first, then client: channel 4 and client 20 on handler 1 give "1,4,20,rc".
    return request("requestChannelClientPermList", serverConnectionHandlerID, returnCode, channelID, clientDatabaseID);
}

unsigned int f_requestServerGroupAddPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                         int continueOnError, const int* permissionIDArray,
                                         const int* permissionValueArray, const int* permissionNegatedArray,
                                         const int* permissionSkipArray, int arraySize, const char* returnCode) {
    // The four arrays run in parallel, so entry i of each describes the same permission and one
    // size covers them all. Permission 10 with value 75, negated 0 and skip 1, added to group 6
    // with continueOnError 1, is recorded as "1,6,1,[10],[75],[0],[1],1,rc".
    return request("requestServerGroupAddPerm", serverConnectionHandlerID, returnCode, serverGroupID, continueOnError,
                   array_text(permissionIDArray, arraySize), array_text(permissionValueArray, arraySize),
                   array_text(permissionNegatedArray, arraySize), array_text(permissionSkipArray, arraySize),
                   arraySize);
}

unsigned int f_requestChannelGroupAddPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                          int continueOnError, const int* permissionIDArray,
                                          const int* permissionValueArray, int arraySize, const char* returnCode) {
    // Channel groups take no negated or skip arrays, so the record has two arrays where the server
    // group version has four.
    return request("requestChannelGroupAddPerm", serverConnectionHandlerID, returnCode, channelGroupID, continueOnError,
                   array_text(permissionIDArray, arraySize), array_text(permissionValueArray, arraySize), arraySize);
}

unsigned int f_requestChannelAddPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                     const int* permissionIDArray, const int* permissionValueArray, int arraySize,
                                     const char* returnCode) {
    // There is no continueOnError here, so the first array follows directly after the channel id:
    // "1,4,[10],[75],1,rc".
    return request("requestChannelAddPerm", serverConnectionHandlerID, returnCode, channelID,
                   array_text(permissionIDArray, arraySize), array_text(permissionValueArray, arraySize), arraySize);
}

unsigned int f_requestClientAddPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                    const int* permissionIDArray, const int* permissionValueArray,
                                    const int* permissionSkipArray, int arraySize, const char* returnCode) {
    // Clients have a skip array but no negated one, so the third array in this record holds the
    // skip flags.
    return request("requestClientAddPerm", serverConnectionHandlerID, returnCode, clientDatabaseID,
                   array_text(permissionIDArray, arraySize), array_text(permissionValueArray, arraySize),
                   array_text(permissionSkipArray, arraySize), arraySize);
}

unsigned int f_requestChannelClientAddPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                           std::uint64_t clientDatabaseID, const int* permissionIDArray,
                                           const int* permissionValueArray, int arraySize, const char* returnCode) {
    // The two ids come before the arrays. Permissions 10 and 11 with values 75 and 0 give
    // "1,4,20,[10 11],[75 0],2,rc".
    return request("requestChannelClientAddPerm", serverConnectionHandlerID, returnCode, channelID, clientDatabaseID,
                   array_text(permissionIDArray, arraySize), array_text(permissionValueArray, arraySize), arraySize);
}

unsigned int f_requestServerGroupDelPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                         int continueOnError, const int* permissionIDArray, int arraySize,
                                         const char* returnCode) {
    // Deleting needs only the permission ids. The size is recorded next to the array, so it stays
    // visible even when the array is null.
    return request("requestServerGroupDelPerm", serverConnectionHandlerID, returnCode, serverGroupID, continueOnError,
                   array_text(permissionIDArray, arraySize), arraySize);
}

unsigned int f_requestChannelGroupDelPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                          int continueOnError, const int* permissionIDArray, int arraySize,
                                          const char* returnCode) {
    return request("requestChannelGroupDelPerm", serverConnectionHandlerID, returnCode, channelGroupID, continueOnError,
                   array_text(permissionIDArray, arraySize), arraySize);
}

unsigned int f_requestChannelDelPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                     const int* permissionIDArray, int arraySize, const char* returnCode) {
    // Removing permissions 10 and 11 from channel 4 gives "1,4,[10 11],2,rc".
    return request("requestChannelDelPerm", serverConnectionHandlerID, returnCode, channelID,
                   array_text(permissionIDArray, arraySize), arraySize);
}

unsigned int f_requestClientDelPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                    const int* permissionIDArray, int arraySize, const char* returnCode) {
    // The ids are not compared with anything added earlier, so deleting an unknown permission
    // answers the scripted result as well.
    return request("requestClientDelPerm", serverConnectionHandlerID, returnCode, clientDatabaseID,
                   array_text(permissionIDArray, arraySize), arraySize);
}

unsigned int f_requestChannelClientDelPerm(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                           std::uint64_t clientDatabaseID, const int* permissionIDArray, int arraySize,
                                           const char* returnCode) {
    return request("requestChannelClientDelPerm", serverConnectionHandlerID, returnCode, channelID, clientDatabaseID,
                   array_text(permissionIDArray, arraySize), arraySize);
}

unsigned int f_requestServerGroupAdd(std::uint64_t serverConnectionHandlerID, const char* groupName, int groupType,
                                     const char* returnCode) {
    // The name is recorded as given, without quotes or escaping. A comma in it looks the same as a
    // comma between arguments, so compare the whole recorded line instead of splitting it.
    return request("requestServerGroupAdd", serverConnectionHandlerID, returnCode, groupName, groupType);
}

unsigned int f_requestChannelGroupAdd(std::uint64_t serverConnectionHandlerID, const char* groupName, int groupType,
                                      const char* returnCode) {
    // No new group id is produced; the caller learns only the scripted result.
    return request("requestChannelGroupAdd", serverConnectionHandlerID, returnCode, groupName, groupType);
}

unsigned int f_requestServerGroupCopy(std::uint64_t serverConnectionHandlerID, const char* groupName, int groupType,
                                      std::uint64_t sourceServerGroupID, std::uint64_t targetServerGroupID,
                                      const char* returnCode) {
    // The source group comes before the target. Copying group 6 to target 0 under the name
    // "Guests" with type 1 gives "1,Guests,1,6,0,rc".
    return request("requestServerGroupCopy", serverConnectionHandlerID, returnCode, groupName, groupType,
                   sourceServerGroupID, targetServerGroupID);
}

unsigned int f_requestChannelGroupCopy(std::uint64_t serverConnectionHandlerID, const char* groupName, int groupType,
                                       std::uint64_t sourceChannelGroupID, std::uint64_t targetChannelGroupID,
                                       const char* returnCode) {
    return request("requestChannelGroupCopy", serverConnectionHandlerID, returnCode, groupName, groupType,
                   sourceChannelGroupID, targetChannelGroupID);
}

unsigned int f_requestServerGroupDel(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID, int force,
                                     const char* returnCode) {
    // The force flag is recorded as its number and has no effect here: a group is neither looked
    // up nor checked for members.
    return request("requestServerGroupDel", serverConnectionHandlerID, returnCode, serverGroupID, force);
}

unsigned int f_requestChannelGroupDel(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID, int force,
                                      const char* returnCode) {
    return request("requestChannelGroupDel", serverConnectionHandlerID, returnCode, channelGroupID, force);
}

unsigned int f_requestServerGroupRename(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                        const char* groupName, const char* returnCode) {
    // Here the id comes before the name, the reverse of the copy functions: "1,6,Guests,rc".
    return request("requestServerGroupRename", serverConnectionHandlerID, returnCode, serverGroupID, groupName);
}

unsigned int f_requestChannelGroupRename(std::uint64_t serverConnectionHandlerID, std::uint64_t channelGroupID,
                                         const char* groupName, const char* returnCode) {
    return request("requestChannelGroupRename", serverConnectionHandlerID, returnCode, channelGroupID, groupName);
}

unsigned int f_requestServerGroupAddClient(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                           std::uint64_t clientDatabaseID, const char* returnCode) {
    // Group first, then client. Both are 64-bit ids, so the compiler would not notice if they were
    // swapped; a test sees it only in the recorded order.
    return request("requestServerGroupAddClient", serverConnectionHandlerID, returnCode, serverGroupID,
                   clientDatabaseID);
}

unsigned int f_requestServerGroupDelClient(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                           std::uint64_t clientDatabaseID, const char* returnCode) {
    return request("requestServerGroupDelClient", serverConnectionHandlerID, returnCode, serverGroupID,
                   clientDatabaseID);
}

unsigned int f_requestServerGroupsByClientID(std::uint64_t serverConnectionHandlerID, std::uint64_t clientDatabaseID,
                                             const char* returnCode) {
    // Despite the ClientID in the name, the argument passed on is the client's database id.
    return request("requestServerGroupsByClientID", serverConnectionHandlerID, returnCode, clientDatabaseID);
}

unsigned int f_requestServerGroupClientList(std::uint64_t serverConnectionHandlerID, std::uint64_t serverGroupID,
                                            int withNames, const char* returnCode) {
    // withNames is recorded as the int it was given, so 1 and 2 make different records.
    return request("requestServerGroupClientList", serverConnectionHandlerID, returnCode, serverGroupID, withNames);
}

unsigned int f_requestChannelGroupClientList(std::uint64_t serverConnectionHandlerID, std::uint64_t channelID,
                                             std::uint64_t clientDatabaseID, std::uint64_t channelGroupID,
                                             const char* returnCode) {
    // Three ids of the same type follow each other: channel, client, then group. Channel 4, client
    // 20 and group 8 give "1,4,20,8,rc".
    return request("requestChannelGroupClientList", serverConnectionHandlerID, returnCode, channelID, clientDatabaseID,
                   channelGroupID);
}

unsigned int f_requestSetClientChannelGroup(std::uint64_t serverConnectionHandlerID,
                                            const std::uint64_t* channelGroupIDArray,
                                            const std::uint64_t* channelIDArray,
                                            const std::uint64_t* clientDatabaseIDArray, int arraySize,
                                            const char* returnCode) {
    // Entry i of the three arrays belongs together: the group, the channel it applies in and the
    // client that gets it. Each array must hold arraySize elements or be null. Group 8 in channel
    // 4 for client 20 gives "1,[8],[4],[20],1,rc".
    return request("requestSetClientChannelGroup", serverConnectionHandlerID, returnCode,
                   array_text(channelGroupIDArray, arraySize), array_text(channelIDArray, arraySize),
                   array_text(clientDatabaseIDArray, arraySize), arraySize);
}

unsigned int f_requestTokenList(std::uint64_t serverConnectionHandlerID, const char* returnCode) {
    return request("requestTokenList", serverConnectionHandlerID, returnCode);
}

unsigned int f_setGroupWhisperTarget(std::uint64_t serverConnectionHandlerID, int groupWhisperType,
                                     int groupWhisperTargetMode, std::uint64_t targetID) {
    // Uses record directly because this function has no return code. Its line therefore ends with
    // the target id, and keep_return_code is not touched.
    return record("setGroupWhisperTarget", serverConnectionHandlerID, groupWhisperType, groupWhisperTargetMode,
                  targetID);
}

// The only function here that judges its arguments. The lists come without a size and must end
// with 0; they differ in width, 64 bits for channels and 16 bits for clients.
unsigned int f_requestClientSetWhisperList(std::uint64_t serverConnectionHandlerID, std::uint16_t clientID,
                                           const std::uint64_t* targetChannelIDArray,
                                           const std::uint16_t* targetClientIDArray, const char* returnCode) {
    // Recorded before the limits are checked, so a refused list can still be seen among the calls.
    // The closing 0 is left out: channels 4 5 0 and a null client list for client 3 give "1,3,[4
    // 5],<null>,rc".
    const unsigned int code = request("requestClientSetWhisperList", serverConnectionHandlerID, returnCode, clientID,
                                      zero_list_text(targetChannelIDArray), zero_list_text(targetClientIDArray));
    // A scripted error goes out first, even when a list is also too long.
    if (code != 0) return code;
    // Each list is measured by itself: 64 channels together with 64 clients pass, while 65 in
    // either one is refused. A null list counts as 0 and passes.
    if (list_size(targetChannelIDArray) > 64 || list_size(targetClientIDArray) > 64) return cverr::invalid_parameter_size;
    return 0;
}

}  // namespace

// Fills only the members named here. None of them is also set by add_model_functions, so the two
// can run in either order on the same table. A new f_ function stays out of reach until it has a
// line here.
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
