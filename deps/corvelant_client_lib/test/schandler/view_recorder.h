// Records the client-view callbacks of the connection handler tests as one line per call:
// the slot's short name and its arguments after the handler id, texts quoted, null texts as null.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "clientlib_api/cv3client_ui_functions.h"

class ViewRecorder {
public:
    static ViewRecorder& instance() {
        static ViewRecorder recorder;
        return recorder;
    }
    void reset() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }
    // Waits (bounded, so that a lost call fails instead of hanging) until `count` calls are in.
    bool waitForCount(size_t count) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_calls.size() >= count; });
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    template <typename... A>
    static void record(const char* name, A... args) {
        std::string line = name;
        ((line += ' ', line += text(args)), ...);
        auto& r = instance();
        std::lock_guard<std::mutex> guard(r.m_lock);
        r.m_calls.push_back(std::move(line));
        r.m_changed.notify_all();
    }

    // Sets every slot of the client view, the channel tree, the group and permission lists and
    // the server answers to record into this recorder.
    static void install(ClientUIFunctions& ui, ClientUIFunctionsRare& rare, ClientUIFunctionsHidden& hidden);

private:
    template <typename T>
    static std::string text(T value) {
        if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
            return value ? "'" + std::string(value) + "'" : std::string("null");
        } else {
            return std::to_string(value);
        }
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};

#define CV_RECORD(table, slot, name) \
    (table).slot = [](cv3_scHandlerID, auto... args) { ViewRecorder::record(name, args...); }
#define CV_RECORD_NONE(table, slot, name) (table).slot = [](cv3_scHandlerID) { ViewRecorder::record(name); }

inline void ViewRecorder::install(ClientUIFunctions& ui, ClientUIFunctionsRare& rare, ClientUIFunctionsHidden& hidden) {
    CV_RECORD(ui, onNewChannelEvent, "new");
    CV_RECORD(ui, onChannelCreatedEvent, "created");
    CV_RECORD(ui, onDelChannelEvent, "deleted");
    CV_RECORD(ui, onChannelMoveEvent, "chmoved");
    CV_RECORD(ui, onUpdateChannelEvent, "chupdated");
    CV_RECORD(ui, onChannelEditedEvent, "chedited");
    CV_RECORD(ui, onUpdateClientEvent, "update");
    CV_RECORD(ui, onClientMoveEvent, "move");
    CV_RECORD(ui, onClientMoveSubscriptionEvent, "movesub");
    CV_RECORD(ui, onClientMoveTimeoutEvent, "timeout");
    CV_RECORD(ui, onClientMoveMovedEvent, "moved");
    CV_RECORD(ui, onClientKickFromChannelEvent, "kickchannel");
    CV_RECORD(ui, onClientKickFromServerEvent, "kickserver");
    CV_RECORD(ui, onClientIDsEvent, "ids");
    CV_RECORD_NONE(ui, onClientIDsFinishedEvent, "idsend");
    CV_RECORD(ui, onServerEditedEvent, "serveredited");
    CV_RECORD_NONE(ui, onServerUpdatedEvent, "serverupdated");
    CV_RECORD(ui, onServerStopEvent, "stop");
    CV_RECORD(ui, onTextMessageEvent, "text");
    CV_RECORD_NONE(ui, onServerConnectionInfoEvent, "serverconninfo");
    CV_RECORD(ui, onChannelSubscribeEvent, "sub");
    CV_RECORD_NONE(ui, onChannelSubscribeFinishedEvent, "subend");
    CV_RECORD(ui, onChannelUnsubscribeEvent, "unsub");
    CV_RECORD_NONE(ui, onChannelUnsubscribeFinishedEvent, "unsubend");
    CV_RECORD(ui, onChannelDescriptionUpdateEvent, "desc");
    CV_RECORD(ui, onChannelPasswordChangedEvent, "pw");

    CV_RECORD(rare, onClientBanFromServerEvent, "ban");
    CV_RECORD(rare, onClientPokeEvent, "poke");
    CV_RECORD(rare, onServerGroupListEvent, "sgroup");
    CV_RECORD_NONE(rare, onServerGroupListFinishedEvent, "sgroupend");
    CV_RECORD(rare, onServerGroupsByClientIDEvent, "sgbyclient");
    CV_RECORD(rare, onServerGroupPermListEvent, "sgperm");
    CV_RECORD(rare, onServerGroupPermListFinishedEvent, "sgpermend");
    CV_RECORD(rare, onServerGroupClientList, "sgclient");
    CV_RECORD(rare, onChannelGroupListEvent, "cgroup");
    CV_RECORD_NONE(rare, onChannelGroupListFinishedEvent, "cgroupend");
    CV_RECORD(rare, onChannelGroupClientListEvent, "cgclient");
    CV_RECORD_NONE(rare, onChannelGroupClientListFinishedEvent, "cgclientend");
    CV_RECORD(rare, onChannelGroupPermListEvent, "cgperm");
    CV_RECORD(rare, onChannelGroupPermListFinishedEvent, "cgpermend");
    CV_RECORD(rare, onChannelPermListEvent, "cperm");
    CV_RECORD(rare, onChannelPermListFinishedEvent, "cpermend");
    CV_RECORD(rare, onClientPermListEvent, "clperm");
    CV_RECORD(rare, onClientPermListFinishedEvent, "clpermend");
    CV_RECORD(rare, onChannelClientPermListEvent, "ccperm");
    CV_RECORD(rare, onChannelClientPermListFinishedEvent, "ccpermend");
    CV_RECORD(rare, onClientChannelGroupChangedEvent, "cgchanged");
    CV_RECORD(rare, onPermissionListGroupEndIDEvent, "groupend");
    CV_RECORD(rare, onPermissionListEvent, "perm");
    CV_RECORD_NONE(rare, onPermissionListFinishedEvent, "permend");
    CV_RECORD(rare, onPermOverviewEvent, "overview");
    CV_RECORD_NONE(rare, onPermOverviewFinishedEvent, "overviewend");
    CV_RECORD(rare, onServerGroupClientAddedEvent, "sgadded");
    CV_RECORD(rare, onServerGroupClientDeletedEvent, "sgdeleted");
    CV_RECORD(rare, onClientNeededPermissionsEvent, "needed");
    CV_RECORD_NONE(rare, onClientNeededPermissionsFinishedEvent, "neededend");
    CV_RECORD(rare, onClientChatClosedEvent, "chatclosed");
    CV_RECORD(rare, onClientChatComposingEvent, "composing");
    CV_RECORD(rare, onServerLogEvent, "log");
    CV_RECORD(rare, onServerLogFinishedEvent, "logend");
    CV_RECORD(rare, onMessageListEvent, "msglist");
    CV_RECORD(rare, onMessageEvent, "msg");
    CV_RECORD(rare, onClientDBIDfromUIDEvent, "dbidfromuid");
    CV_RECORD(rare, onClientNamefromUIDEvent, "namefromuid");
    CV_RECORD(rare, onClientNamefromDBIDEvent, "namefromdbid");
    CV_RECORD(rare, onClientUIDfromClientIDEvent, "uidfromclid");
    CV_RECORD(rare, onComplainListEvent, "complain");
    CV_RECORD(rare, onBanListEvent, "banlist");
    CV_RECORD(rare, onClientServerQueryLoginPasswordEvent, "querypw");
    CV_RECORD(rare, onPluginCmdEvent, "plugin");
    CV_RECORD(rare, onTokenAddEvent, "tokenadd");
    CV_RECORD(rare, onPrivilegeKeyListEvent, "token");
    CV_RECORD_NONE(rare, onPrivilegeKeyListFinishedEvent, "tokenend");
    CV_RECORD(rare, onClientDBListEvent, "dblist");
    CV_RECORD_NONE(rare, onClientDBListFinishedEvent, "dblistend");
    CV_RECORD(rare, onClientDBFindEvent, "dbfind");
    CV_RECORD_NONE(rare, onClientDBFindFinishedEvent, "dbfindend");
    CV_RECORD(rare, onRawServerCommandEvent, "raw");
    CV_RECORD(rare, onRdEvent, "rd");
    CV_RECORD(rare, onServerTempPasswordListEvent, "temppw");
    CV_RECORD(rare, onClientPermissionHintsEvent, "clhints");
    CV_RECORD(rare, onChannelPermissionHintsEvent, "chhints");

    CV_RECORD(hidden, onChannelPrivateCreatedEvent, "private");
}
