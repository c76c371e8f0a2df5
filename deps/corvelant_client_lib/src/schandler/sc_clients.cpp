// The client view: clients entering, moving and leaving (one routine for the three
// visibilities), client updates, the client notifications that store nothing, local muting and
// the once-per-second guard of client variable requests.
#include <mutex>

#include "chanclients/chanclients.h"
#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "chanclients/prop_variables.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"
#include "decoding/decodemanager.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "playback/genericplayback.h"
#include "schandler/move_reasons.h"
#include "schandler/server_connection_handler.h"
#include "corvelant_common_lib/src/time/time_text.h"

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {
// The old channel of a move that stays in view is not sent; this marks it until the client's
// own channel replaces it.
constexpr uint64_t kUnknownOldChannel = 4294967295u;

// The values 7, 9 and 10 are refused one by one, and so is whatever lies above server_shutdown.
// The value 0 passes, which matters because processClientMove uses 0 when the command names no
// reason.
bool isInvalidReason(uint16_t reason) {
    return reason == 7 || reason == 9 || reason == 10 || reason > move_reason::server_shutdown;
}
// Reasons that take the client off the server: its new channel is 0.
bool leavesServer(uint16_t reason) {
    using namespace move_reason;
    // A kick from a channel is not in this list because the client stays on the server and keeps a
    // real target channel.
    return reason == timeout || reason == kicked_server || reason == banned || reason == left_server ||
           reason == server_shutdown;
}
// The names serve treeMissing, which is told the command that arrived. Visibility 0 is entering, 1
// is moving within view, and any other value counts as leaving.
const char* commandOf(int visibility) {
    return visibility == 0 ? "notifycliententerview" : visibility == 1 ? "notifyclientmoved" : "notifyclientleftview";
}
}  // namespace

// Fields shared by the whole command are read and checked first, then the listed clients are
// handled one after another: check, change the tree, raise the callback, tidy up decoding and
// playback. The own client's codec settings are collected on the way and applied after the locks
// are released.
uint32_t ServerConnectionHandler::processClientMove(Visibility visibility, ParameterParser& p) {
    bool ownChannelChanged = false;
    // These copies outlive the locked block below. The channel they are read from may be gone by
    // the time retuneEncoder runs.
    int codec = 0;
    unsigned quality = 0;
    uint32_t latencyFactor = 1;
    bool unencrypted = false;
    {
        // No codec lock: the callbacks below call back into the library, and a thread that holds
        // the handler map while it waits for this handler's codec lock (a hotkey notice) would
        // wait for ever. Whether there is an encoder is read under the handler lock, which every
        // writer of the encoder holds as well.
        Lock outer(m_outerLock);
        // The outer lock is taken before the handler lock, the same order as in
        // processClientUpdate and muteClients; the reverse order could deadlock against them. Both
        // are recursive, so a callback on this thread can enter the library again.
        Lock handler(m_handlerLock);
        if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
        // Without a tree the command is dropped and reported as handled, so nothing below has to
        // cope with a null m_pChanClients until a callback has run.
        if (treeMissing(commandOf(visibility))) return cverr::ok;

        ParameterView first = p.item(0);
        // For a move within view the placeholder is replaced by the tree's own channel before it
        // reaches a callback. It can show up in the log for an unknown client, as "from channelID:
        // 4294967295".
        uint64_t commandOld = kUnknownOldChannel;
        if (visibility != RETAIN_VISIBILITY) {
            commandOld = first.getUInt64("cfid");
            if (first.error()) commandOld = 0;
        }
        // A target that cannot be read counts as 0, meaning no channel: the channel lookup further
        // down is then skipped.
        uint64_t newChannel = first.getUInt64("ctid");
        if (first.error()) newChannel = 0;
        uint16_t reason = 0;
        // A missing reason is accepted and stays 0, but one that is present and unreadable ends
        // the command.
        if (p.hasParam("reasonid")) {
            reason = p.getUInt16("reasonid");
            if (p.error()) return p.error();
        }
        // A reason is checked before any client is touched: the move cannot be reported, and the
        // connection ends anyway.
        if (isInvalidReason(reason) || (reason == move_reason::subscription && visibility != ENTER_VISIBILITY)) {
            log("Invalid client move", LogLevel_ERROR);
            return cverr::invalid_parameter;
        }
        // These four reasons have somebody behind them, so the invoker's data must be readable.
        // For the other reasons the invoker keeps its default values.
        InvokerData invoker;
        if (reason == move_reason::moved || reason == move_reason::kicked_channel ||
            reason == move_reason::kicked_server || reason == move_reason::banned) {
            if (uint32_t rc = readInvokerData(p, invoker)) return rc;
        }
        std::string message;
        // This relies on the numeric order of the reasons: those above subscription carry a text.
        // For the others the message stays empty and the callbacks get an empty string or no text
        // at all.
        if (reason > move_reason::subscription) {
            message = p.getString("reasonmsg");
            if (p.error()) return p.error();
            // The reason (a kick's, the shutdown's) reaches the page: within the long-text limit.
            message.resize(textlimits::cutLength(message, textlimits::longTextBytes));
        }
        const uint64_t banTime = reason == move_reason::banned ? p.getUInt64("bantime") : 0;
        // For example, a timeout that names channel 5 is logged and carried on with 0. Otherwise
        // channel 5 would be looked up and reported as the new channel of a client that has gone.
        if (leavesServer(reason) && newChannel != 0) {
            log("Client leaving the server with a target channel " + std::to_string(newChannel) + ", taken as 0",
                LogLevel_ERROR);
            newChannel = 0;
        }

        // Clients are applied one at a time and there is no rollback. If the second of three is
        // unknown, the first has already been moved and reported, and the third is not looked at.
        MultiParamData items(p);
        while (auto item = items.next()) {
            const uint16_t clientId = item->getUInt16("clid");
            if (item->error()) return item->error();
            // The lookup result is judged by direction: an entering client must not be in the tree
            // yet, while a moving or leaving one must be there.
            Client* client = m_pChanClients->findClient(clientId);
            uint64_t oldChannel = commandOld;
            if (visibility == ENTER_VISIBILITY) {
                // 0 is no client: the API and the sound side take it for "the own client".
                if (clientId == 0) {
                    log("Client entering with id 0", LogLevel_ERROR);
                    return cverr::invalid_client_id;
                }
                if (client) {
                    log("Already known Client entering", LogLevel_ERROR);
                    return cverr::invalid_client_id;
                }
            } else {
                if (!client) {
                    log("Unknown Client moving clientID: " + std::to_string(clientId) +
                            ", from channelID: " + std::to_string(commandOld) +
                            ", to channelID: " + std::to_string(newChannel),
                        LogLevel_ERROR);
                    return cverr::invalid_client_id;
                }
                // The tree, not the command, decides the old channel of a known client. If the
                // command says 3 and the tree says 5, a leave is logged and then handled as a
                // leave from 5.
                const uint64_t current = client->getChannel() ? client->getChannel()->getChannelID() : 0;
                if (visibility == LEAVE_VISIBILITY && current != commandOld)
                    log("Client " + std::to_string(clientId) + " leaving from channel " + std::to_string(commandOld) +
                            " is in channel " + std::to_string(current) + ", which is taken",
                        LogLevel_ERROR);
                oldChannel = current;
            }
            // An old channel of 0 means the client comes from outside the view, so there is
            // nothing to look up.
            if (oldChannel != 0 && !m_pChanClients->findChannel(oldChannel)) {
                log("Unknown \"from\"-channel in client move", LogLevel_ERROR);
                return cverr::invalid_channel_id;
            }
            if (newChannel != 0) {
                Channel* target = m_pChanClients->findChannel(newChannel);
                if (!target) {
                    log("Unknown \"to\"-channel in Client move", LogLevel_ERROR);
                    return cverr::invalid_channel_id;
                }
                // Entering and moving both come through here for the own client. A target of 0
                // does not, so leaving the server sets no codec values and asks for no retuning.
                if (clientId == m_clientID) {
                    // The own channel is updated before any callback of this item runs, so a
                    // callback that asks for it gets the new one.
                    m_ownChannelID = newChannel;
                    const Variables& v = target->variables();
                    codec = v.getVariableAsInt(prop::CHANNEL_CODEC);
                    quality = v.getVariableAsUInt(prop::CHANNEL_CODEC_QUALITY);
                    latencyFactor = v.getVariableAsUInt(prop::CHANNEL_CODEC_LATENCY_FACTOR);
                    unencrypted = v.getVariableAsBool(prop::CHANNEL_CODEC_IS_UNENCRYPTED);
                    ownChannelChanged = true;
                    (void)target->variables().setVariableAsBool(prop::CHANNEL_FLAG_ARE_SUBSCRIBED, true);
                }
            }

            // The tree is changed before the callback for clients that enter or move, so the user
            // interface can already query the new state. A leaving client stays in the tree until
            // its callback is done.
            if (visibility == ENTER_VISIBILITY) {
                Variables set(clientVariableTable());
                if (uint16_t rc = fillFromServer(set, *item)) return rc;
                uint16_t error = 0;
                // A return value of 0 marks failure and the cause is in error. The variable set is
                // moved into the call and must not be used afterwards.
                if (m_pChanClients->addClient(clientId, newChannel, std::move(set), error) == 0) {
                    log(std::string("Invalid Client entering: ") + getErrorText(error), LogLevel_ERROR);
                    return error;
                }
            } else if (visibility == RETAIN_VISIBILITY) {
                if (uint16_t rc = m_pChanClients->moveClient(clientId, newChannel)) {
                    log(std::string("Invalid Client moving: ") + getErrorText(rc), LogLevel_ERROR);
                    return rc;
                }
            }

            // Each client gets its own copy of the reason, because the adjustments below must not
            // carry over to the next one. If client 7 moves itself and client 9 in one command, 7
            // is reported as a plain move and 9 as moved by 7.
            uint16_t itemReason = reason;
            if (itemReason == move_reason::moved && invoker.invokerID == clientId) itemReason = move_reason::self;
            // Only the own client's leave tells of the server stopping.
            if (itemReason == move_reason::server_shutdown && clientId != m_clientID) {
                itemReason = move_reason::left_server;
            }
            const auto& ui = *m_context.ui;
            const int vis = static_cast<int>(visibility);
            // These pointers borrow from the invoker, which lives until the whole command is done,
            // so they stay valid through each callback here.
            const char* who = invoker.name.c_str();
            const char* uid = invoker.uniqueID.c_str();
            switch (itemReason) {
                case move_reason::self:
                    if (ui.onClientMoveEvent) ui.onClientMoveEvent(m_handlerID, clientId, oldChannel, newChannel, vis, "");
                    break;
                case move_reason::moved:
                    if (ui.onClientMoveMovedEvent)
                        ui.onClientMoveMovedEvent(m_handlerID, clientId, oldChannel, newChannel, vis, invoker.invokerID,
                                                  who, uid, "");
                    break;
                // This case is reached for entering clients alone; the check of the reason above
                // has refused it for the other two directions.
                case move_reason::subscription:
                    if (ui.onClientMoveSubscriptionEvent)
                        ui.onClientMoveSubscriptionEvent(m_handlerID, clientId, oldChannel, newChannel, vis);
                    break;
                case move_reason::timeout:
                    if (ui.onClientMoveTimeoutEvent)
                        ui.onClientMoveTimeoutEvent(m_handlerID, clientId, oldChannel, newChannel, vis, message.c_str());
                    break;
                case move_reason::kicked_channel:
                    if (ui.onClientKickFromChannelEvent)
                        ui.onClientKickFromChannelEvent(m_handlerID, clientId, oldChannel, newChannel, vis,
                                                        invoker.invokerID, who, uid, message.c_str());
                    break;
                case move_reason::kicked_server:
                    if (ui.onClientKickFromServerEvent)
                        ui.onClientKickFromServerEvent(m_handlerID, clientId, oldChannel, newChannel, vis,
                                                       invoker.invokerID, who, uid, message.c_str());
                    break;
                case move_reason::banned:
                    if (m_context.uiRare->onClientBanFromServerEvent)
                        m_context.uiRare->onClientBanFromServerEvent(m_handlerID, clientId, oldChannel, newChannel, vis,
                                                                     invoker.invokerID, who, uid, banTime,
                                                                     message.c_str());
                    break;
                // The same callback as for a move of one's own, but here the text sent with the
                // leave is passed on.
                case move_reason::left_server:
                    if (ui.onClientMoveEvent)
                        ui.onClientMoveEvent(m_handlerID, clientId, oldChannel, newChannel, vis, message.c_str());
                    break;
                // Two events are raised, the own client's move first and the server stop second.
                // Other clients do not get here, since their reason was turned into left_server
                // above, so one shutdown does not report the stop several times.
                case move_reason::server_shutdown:
                    if (ui.onClientMoveEvent)
                        ui.onClientMoveEvent(m_handlerID, clientId, oldChannel, newChannel, vis, message.c_str());
                    if (ui.onServerStopEvent) ui.onServerStopEvent(m_handlerID, message.c_str());
                    break;
                default:
                    break;
            }
            // A callback may have ended the connection, which takes the tree.
            if (!m_pChanClients) return cverr::ok;

            // The decoder is told after the callback, and for other clients alone: the own
            // client's move within view does not touch it.
            if (visibility == RETAIN_VISIBILITY) {
                if (clientId != m_clientID && m_pDecodeManager)
                    m_pDecodeManager->update_client(m_handlerID, clientId, false);
            } else if (visibility == LEAVE_VISIBILITY) {
                // Decoding and playback are released while the client is still in the tree; the
                // entry itself goes last.
                if (m_pDecodeManager) m_pDecodeManager->update_client(m_handlerID, clientId, false);
                if (m_pPlayBack) {
                    // The talker's normal voice and its whisper (keyed by the negated id).
                    (void)m_pPlayBack->releaseTalkerProcessing(this, clientId);
                    (void)m_pPlayBack->releaseTalkerProcessing(this, -static_cast<int>(clientId));
                }
                m_pChanClients->delClient(clientId);
                // The reset destroys state this loop depends on, so the function returns straight
                // after it and does not go round again.
                if (clientId == m_clientID) {
                    // The reset frees the tree: the own leave ends this command.
                    if (items.next())
                        log("Clients listed after the own client's leave are not handled", LogLevel_ERROR);
                    // The code tells the reset why the connection ended. A shutdown and a timeout
                    // have their own codes, while a kick, a ban or a normal leave ends with ok.
                    const uint32_t code = itemReason == move_reason::server_shutdown ? cverr::server_shutting_down
                                          : itemReason == move_reason::timeout ? cverr::connection_lost
                                                            : cverr::ok;
                    if (m_transport) m_transport->close();
                    resetToDisconnected(code);
                    return cverr::ok;
                }
                // The whisper permission is tied to the id, so it is removed with the client;
                // another client that is later given the same id does not inherit it.
                m_allowedWhisperers.erase(clientId);
            } else {
                // The client is looked up afresh: the earlier pointer was null for an entering
                // client, and the callback may have removed the new entry again. In that case the
                // loop goes on with the next client.
                Client* entered = m_pChanClients->findClient(clientId);
                if (!entered) continue;
                bool talking = false;
                if (clientId == m_clientID) {
                    // The own client's talking state comes from its self variables and counts only
                    // while there is an encoder. Its talk power is copied from there too, so the
                    // new tree entry agrees with them.
                    talking = m_pEncoder && m_clientSelfVariables->getVariableAsBool(prop::CLIENT_FLAG_TALKING);
                    (void)entered->variables().setVariableAsInt(
                        prop::CLIENT_TALK_POWER, m_clientSelfVariables->getVariableAsInt(prop::CLIENT_TALK_POWER));
                } else if (m_pDecodeManager) {
                    // For others the decode manager is asked, because a new tree entry cannot know
                    // whether a voice is already being received.
                    talking = m_pDecodeManager->has_both_streams(m_handlerID, clientId);
                }
                (void)entered->variables().setVariableAsBool(prop::CLIENT_FLAG_TALKING, talking);
            }
        }
    }
    // This stands outside the block so that both locks are released first. If the own client did
    // not get a new channel, the encoder is left as it is.
    if (ownChannelChanged) retuneEncoder(codec, quality, /*createMissing=*/false, &latencyFactor, &unencrypted);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onNotifyClientLeftView(ParameterParser& p) {
    return processClientMove(LEAVE_VISIBILITY, p);
}

// Checks the client's stored variables and tells the decode manager when the client can no longer
// be heard. It must run after an update has been written to the tree, or it would judge the old
// state.
void ServerConnectionHandler::endStreamIfSilenced(const Client& client) {
    if (!m_pDecodeManager) return;
    const Variables& v = client.variables();
    // Any one of these is enough: input muted, away, output muted, or no input hardware.
    bool silenced = v.getVariableAsBool(prop::CLIENT_INPUT_MUTED) || v.getVariableAsBool(prop::CLIENT_AWAY) ||
                    v.getVariableAsBool(prop::CLIENT_OUTPUT_MUTED) || !v.getVariableAsBool(prop::CLIENT_INPUT_HARDWARE);
    // Talk power counts only for a client in a channel that has not been made a talker. With power
    // 20 in a channel that needs 50 the client is silenced; with exactly 50, or with the talker
    // flag set, it is not.
    if (!silenced && !v.getVariableAsBool(prop::CLIENT_IS_TALKER) && client.getChannel()) {
        silenced = v.getVariableAsInt(prop::CLIENT_TALK_POWER) <
                   client.getChannel()->variables().getVariableAsInt(prop::CHANNEL_NEEDED_TALK_POWER);
    }
    if (silenced) m_pDecodeManager->update_client(m_handlerID, client.getClientID(), false);
}

// The changes are read into a set of their own and reach the tree in one step, then the
// consequences are drawn from the tree: the stream, the own client's self variables, the speaker
// priority and last the callback.
uint32_t ServerConnectionHandler::processClientUpdate(ParameterParser& p) {
    Lock outer(m_outerLock);
    // A unique_lock is used because the handler lock is given up before the callback, while the
    // outer lock is held to the end.
    std::unique_lock<std::recursive_mutex> handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    if (treeMissing("notifyclientupdated")) return cverr::ok;
    const uint16_t clientId = p.getUInt16("clid");
    if (p.error()) return p.error();
    // Collecting the changes here first means that a field or invoker that cannot be read leaves
    // the client in the tree untouched.
    Variables changed(clientVariableTable());
    InvokerData invoker;
    uint32_t rc = fillFromServer(changed, p);
    // The invoker is optional in an update. Without one the callback gets the default invoker
    // values.
    if (rc == 0 && p.hasParam("invokerid")) rc = readInvokerData(p, invoker);
    if (rc == 0) rc = m_pChanClients->editClient(clientId, changed);
    if (rc != 0) {
        log("Error during processClientUpdate", LogLevel_ERROR);
        return rc;
    }
    Client* client = m_pChanClients->findClient(clientId);
    if (!client) return cverr::invalid_client_id;
    const bool own = clientId == m_clientID;
    // The check starts only when this update brings a non-empty id; a value already stored does
    // not set it off again.
    if (own && p.hasParam("client_mycorvelant_id") && !p.getString("client_mycorvelant_id").empty())
        check_integration_status();
    endStreamIfSilenced(*client);
    // For the own client some values are decided by the server. They are copied from the tree into
    // the self variables so that the two do not drift apart.
    if (own) {
        const Variables& tree = client->variables();
        (void)m_clientSelfVariables->setVariableAsInt(prop::CLIENT_TALK_POWER,
                                                      tree.getVariableAsInt(prop::CLIENT_TALK_POWER));
        static constexpr size_t kServerGiven[] = {prop::CLIENT_IS_TALKER,        prop::CLIENT_IS_CHANNEL_COMMANDER,
                                                  prop::CLIENT_TALK_REQUEST,     prop::CLIENT_TALK_REQUEST_MSG,
                                                  prop::CLIENT_FLAG_AVATAR,      prop::CLIENT_MYCORVELANT_ID};
        // The values are copied as text so that one loop serves flags and strings alike. All three
        // sets get them, so a value given by the server does not look like a change still waiting
        // to be requested or confirmed. A set that does not exist is skipped.
        for (size_t index : kServerGiven) {
            const std::string value = tree.getVariableAsString(index);
            for (Variables* set : {m_clientSelfVariables.get(), m_clientSelfVariablesRequested.get(),
                                   m_clientSelfVariablesConfirmed.get()})
                if (set) (void)set->setVariableAsString(index, value);
        }
    }
    // The priority is read while the handler lock is held and applied later. An unreadable value
    // is dropped without failing the update, since the rest has already been applied.
    std::optional<uint32_t> prioritySpeaker;
    if (p.hasParam("client_is_priority_speaker") && m_pPlayBack) {
        prioritySpeaker = p.getUInt32("client_is_priority_speaker");
        if (p.error()) prioritySpeaker.reset();
    }
    // From here on only local copies and members are used. The client pointer must not be touched
    // any more, because the handler lock no longer protects the tree.
    handler.unlock();
    // Only 0 and 1 are accepted: 1 gives priority, 0 takes it away, and a value such as 2 is
    // ignored.
    if (prioritySpeaker && *prioritySpeaker <= 1)
        (void)m_pPlayBack->setTalkerPriority(this, clientId, *prioritySpeaker == 1);
    if (m_context.ui->onUpdateClientEvent)
        m_context.ui->onUpdateClientEvent(m_handlerID, clientId, invoker.invokerID, invoker.name.c_str(),
                                          invoker.uniqueID.c_str());
    return cverr::ok;
}

// Answers arrive as one id and name per item, all for the same unique id. Each is passed on at
// once and nothing is stored, so neither a tree nor a check of the connection state is needed.
uint32_t ServerConnectionHandler::onNotifyClientIds(ParameterParser& p) {
    Lock handler(m_handlerLock);
    const std::string uid = p.getString("cluid");
    if (p.error()) return p.error();
    MultiParamData items(p);
    while (auto item = items.next()) {
        const uint16_t clientId = item->getUInt16("clid");
        if (item->error()) return item->error();
        const std::string name = item->getString("name");
        if (item->error()) return item->error();
        if (m_context.ui->onClientIDsEvent) m_context.ui->onClientIDsEvent(m_handlerID, uid.c_str(), clientId, name.c_str());
    }
    // The closing event tells the receiver that the list is complete. It also comes when the list
    // has no items, but not after a read error.
    if (m_context.ui->onClientIDsFinishedEvent) m_context.ui->onClientIDsFinishedEvent(m_handlerID);
    return cverr::ok;
}

// The unique id is optional. If it is missing or empty the callback receives a null pointer, not
// an empty string, so a receiver has to check for null.
uint32_t ServerConnectionHandler::onClientChatComposing(ParameterParser& p) {
    const uint16_t clientId = p.getUInt16("clid");
    if (p.error()) return p.error();
    std::string uid;
    if (p.hasParam("cluid")) uid = p.getString("cluid");
    if (m_context.uiRare->onClientChatComposingEvent)
        m_context.uiRare->onClientChatComposingEvent(m_handlerID, clientId, uid.empty() ? nullptr : uid.c_str());
    return cverr::ok;
}

// Unlike the composing notice, this one may list several clients. An unreadable client id stops
// the loop after the earlier ones have been reported.
uint32_t ServerConnectionHandler::onClientChatClosed(ParameterParser& p) {
    MultiParamData items(p);
    while (auto item = items.next()) {
        const uint16_t clientId = item->getUInt16("clid");
        if (item->error()) return item->error();
        std::string uid;
        if (item->hasParam("cluid")) uid = item->getString("cluid");
        if (m_context.uiRare->onClientChatClosedEvent)
            m_context.uiRare->onClientChatClosedEvent(m_handlerID, clientId, uid.empty() ? nullptr : uid.c_str());
    }
    return cverr::ok;
}

// The invoker and the text must both be readable before the callback is raised; otherwise the
// error goes back to the caller and nothing is shown.
uint32_t ServerConnectionHandler::onClientPoke(ParameterParser& p) {
    Lock handler(m_handlerLock);
    InvokerData invoker;
    if (uint32_t rc = readInvokerData(p, invoker)) return rc;
    const std::string message = p.getString("msg");
    if (p.error()) return p.error();
    if (m_context.uiRare->onClientPokeEvent)
        m_context.uiRare->onClientPokeEvent(m_handlerID, invoker.invokerID, invoker.name.c_str(),
                                            invoker.uniqueID.c_str(), message.c_str());
    return cverr::ok;
}

// One invoker applies to the whole list. For each item all fields are read first, then the client
// and its channel are checked, then the tree is written and the callback raised, so an item that
// fails changes nothing itself.
uint32_t ServerConnectionHandler::onClientChannelGroupChanged(ParameterParser& p) {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    if (treeMissing("notifyclientchannelgroupchanged")) return cverr::ok;
    InvokerData invoker;
    if (uint32_t rc = readInvokerData(p, invoker)) return rc;
    MultiParamData items(p);
    while (auto item = items.next()) {
        const uint64_t groupId = item->getUInt64("cgid");
        if (item->error()) return item->error();
        const uint64_t channelId = item->getUInt64("cid");
        if (item->error()) return item->error();
        const uint16_t clientId = item->getUInt16("clid");
        if (item->error()) return item->error();
        // The value stays 0 when the item does not name a channel the group is inherited from,
        // which also clears an older value in the tree.
        uint64_t inherited = 0;
        if (item->hasParam("cgi")) {
            inherited = item->getUInt64("cgi");
            if (item->error()) return item->error();
        }
        // This is checked for each item, not once before the loop, because the callback of the
        // previous item may have taken the tree away.
        if (!m_pChanClients) return cverr::ok;  // a callback ended the connection
        Client* client = m_pChanClients->findClient(clientId);
        if (!client) return cverr::invalid_client_id;
        // The group holds for one channel, so it is stored only if the tree has the client in that
        // same channel. A client without a channel is refused as well.
        if (!client->getChannel() || client->getChannel()->getChannelID() != channelId)
            return cverr::invalid_channel_id;
        (void)client->variables().setVariableAsUInt64(prop::CLIENT_CHANNEL_GROUP_ID, groupId);
        (void)client->variables().setVariableAsUInt64(prop::CLIENT_CHANNEL_GROUP_INHERITED_CHANNEL_ID, inherited);
        if (m_context.uiRare->onClientChannelGroupChangedEvent)
            m_context.uiRare->onClientChannelGroupChangedEvent(m_handlerID, groupId, channelId, clientId,
                                                               invoker.invokerID, invoker.name.c_str(),
                                                               invoker.uniqueID.c_str());
    }
    return cverr::ok;
}

// Muting takes effect locally first: the id is stored, the decoder told and the user interface
// notified, and the command for the server goes out at the end in one piece.
uint32_t ServerConnectionHandler::muteClients(const uint16_t* clientIds, const char* returnCode) {
    Lock outer(m_outerLock);
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    CommandBuilder command("clientmute");
    bool any = false;
    for (const uint16_t* id = clientIds; id && *id != 0; ++id) {
        // The own client and ids already muted are skipped. Since each id is stored as it is
        // handled, this also catches repeats: 5, 5, 8, 0 sends 5 and 8.
        if (*id == m_clientID || m_mutedClients.count(*id)) continue;
        // A new item is opened only from the second client on, so the items are separated without
        // an empty one at either end.
        if (any) command.newItem();
        command.addParamU16("clid", *id);
        any = true;
        m_mutedClients.insert(*id);
        // The last argument is true here, whereas the moves, leaves and silenced streams above
        // pass false.
        if (m_pDecodeManager) m_pDecodeManager->update_client(m_handlerID, *id, true);
        if (m_context.ui->onUpdateClientEvent) m_context.ui->onUpdateClientEvent(m_handlerID, *id, 0, nullptr, nullptr);
    }
    // If all the ids were skipped, the wish is already fulfilled and no command is sent.
    if (!any) return cverr::ok;
    return sendCommand(command, returnCode, nullptr, false, false);
}

// Stores the second of the latest request on the client itself, so the limit applies to each
// client separately. The lookup, the comparison and the write share one lock, so two threads
// cannot both pass in the same second.
uint32_t ServerConnectionHandler::markClientVariablesRequest(uint16_t clientId) {
    Lock handler(m_handlerLock);
    if (!m_pChanClients) return cverr::not_connected;
    Client* client = m_pChanClients->findClient(clientId);
    if (!client) return cverr::invalid_client_id;
    // A clock supplied by the context takes precedence over the system time.
    const int64_t now = m_context.unixClock ? m_context.unixClock() : unixTime();
    // A negative time becomes 0 before the cast, which would otherwise turn it into a huge number.
    const uint64_t stamp = now > 0 ? static_cast<uint64_t>(now) : 0;
    // Whole seconds are compared, not elapsed time. Requests at 1000.2 and 1000.9 share the stamp
    // 1000, so the second is refused, while one at 1001.0 passes. Because the test is for
    // equality, a clock that is set back does not block requests for long.
    if (client->variables().getVariableAsUInt64(prop::CLIENT_LAST_VAR_REQUEST) == stamp)
        return cverr::currently_not_possible;
    (void)client->variables().setVariableAsUInt64(prop::CLIENT_LAST_VAR_REQUEST, stamp);
    return cverr::ok;
}
