// The invoker reader, and the notifications of the channel tree and of the server: channels
// created, edited, moved, deleted, subscribed and unsubscribed, server edits and updates.
#include "capture/capturemanager.h"
#include "chanclients/chanclients.h"
#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"
#include "decoding/decodemanager.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "playback/genericplayback.h"
#include "schandler/server_connection_handler.h"
#include "corvelant_common_lib/src/time/time_text.h"

#include <cmath>

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {
// Now minus the seconds a channel has been empty; 0 when that lies before the clock's origin.
uint64_t emptySinceFrom(uint64_t nowMs, int32_t emptySeconds) {
    // Worked in signed 64 bits, since the seconds times 1000 can exceed 32 bits and the difference
    // can be negative. With now at 5000 and 3 seconds the result is 2000; with 10 seconds the
    // difference is -5000 and the result is 0.
    int64_t since = static_cast<int64_t>(nowMs) - static_cast<int64_t>(emptySeconds) * 1000;
    return since > 0 ? static_cast<uint64_t>(since) : 0;
}
}  // namespace

// Clears the output, then reads id, name and unique id in turn and stops at the first read error,
// which the callers return as their own. After a failure only the fields read before it are
// filled.
uint32_t ServerConnectionHandler::readInvokerData(ParameterView& command, InvokerData& invoker) {
    invoker = InvokerData();
    invoker.invokerID = command.getUInt16("invokerid");
    if (command.error()) return command.error();
    invoker.name = command.getString("invokername");
    if (command.error()) return command.error();
    // With invoker id 0 the unique id is not read at all, so its absence is no error and the field
    // stays as it was reset. The name has been read by then in either case.
    if (invoker.invokerID == 0) return cverr::ok;
    invoker.uniqueID = command.getString("invokeruid");
    return command.error();
}

// Callers answer true with cverr::ok, so the command is logged and dropped without counting as a
// failure.
bool ServerConnectionHandler::treeMissing(const char* command) const {
    if (m_pChanClients) return false;
    // Status 3 is only reached through a channel list, which makes the tree; a server that gets
    // here otherwise has nothing this notification could change.
    log(std::string("Received \"") + command + "\" without a channel tree, ignored", LogLevel_ERROR);
    return true;
}

uint16_t ServerConnectionHandler::fillFromServer(Variables& set, const ParameterView& command) {
    size_t cut = 0;
    const uint16_t rc = set.fillFromCommand(command, varflags::allMask, &cut);
    // The flag is not reset here, so a server that keeps sending long texts causes one log line
    // and not one per command. A cut does not change the return code: callers go on with the
    // shortened value.
    if (cut && !m_textCutWarned) {
        m_textCutWarned = true;
        log("The server sent a text longer than its property's limit; it is kept cut to the limit",
            LogLevel_WARNING);
    }
    return rc;
}

uint32_t ServerConnectionHandler::onChannelCreated(ParameterParser& p) {
    // The mutex is recursive and stays held through the UI callback. A callback that re-enters the
    // handler on this thread does not deadlock, but other threads needing this lock wait until it
    // returns.
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    if (treeMissing("notifychannelcreated")) return cverr::ok;
    Variables channel(channelVariableTable());
    const uint64_t cid = p.getUInt64("cid");
    if (p.error()) return p.error();
    const uint64_t cpid = p.getUInt64("cpid");
    if (p.error()) return p.error();
    if (uint16_t rc = fillFromServer(channel, p)) return rc;
    // The invoker is read before the tree is changed, so a command that fails to parse leaves no
    // half-reported channel behind.
    InvokerData invoker;
    if (uint32_t rc = readInvokerData(p, invoker)) return rc;
    uint16_t error = 0;
    // A result of 0 means failure, with the reason in `error`. The variables are moved in, so
    // `channel` must not be used after this call.
    if (m_pChanClients->addChannel(cid, cpid, std::move(channel), error, 0) == 0) return error;
    if (m_context.ui->onChannelCreatedEvent)
        m_context.ui->onChannelCreatedEvent(m_handlerID, cid, cpid, invoker.invokerID, invoker.name.c_str(),
                                            invoker.uniqueID.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onChannelDeleted(ParameterParser& p) {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    if (treeMissing("notifychanneldeleted")) return cverr::ok;
    InvokerData invoker;
    if (uint32_t rc = readInvokerData(p, invoker)) return rc;
    MultiParamData items(p);
    // Items take effect one at a time. If the third cannot be read or deleted, the first two stay
    // deleted and reported, and the rest are not looked at.
    while (auto item = items.next()) {
        const uint64_t cid = item->getUInt64("cid");
        if (item->error()) return item->error();
        // Raised before the deletion, so the callback can still look the channel up in the tree.
        // It has therefore already fired if delChannel then refuses.
        if (m_context.ui->onDelChannelEvent)
            m_context.ui->onDelChannelEvent(m_handlerID, cid, invoker.invokerID, invoker.name.c_str(),
                                            invoker.uniqueID.c_str());
        if (uint16_t rc = m_pChanClients->delChannel(cid)) return rc;
    }
    return cverr::ok;
}

// Passes on only the channel id and stores nothing, so it needs neither the status check nor a
// channel tree.
uint32_t ServerConnectionHandler::onChannelDescriptionChanged(ParameterParser& p) {
    Lock handler(m_handlerLock);
    const uint64_t cid = p.getUInt64("cid");
    if (p.error()) return p.error();
    if (m_context.ui->onChannelDescriptionUpdateEvent) m_context.ui->onChannelDescriptionUpdateEvent(m_handlerID, cid);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onChannelPasswordChanged(ParameterParser& p) {
    Lock handler(m_handlerLock);
    const uint64_t cid = p.getUInt64("cid");
    if (p.error()) return p.error();
    if (m_context.ui->onChannelPasswordChangedEvent) m_context.ui->onChannelPasswordChangedEvent(m_handlerID, cid);
    return cverr::ok;
}

// Called by onChannelEdited under the handler lock, after the tree has taken the new values, so a
// callback that reads the channel sees them. The reason picks the event: 10 reads the invoker and
// reports an edit, 9 reports a plain update, and other numbers are logged and handled like 9.
uint32_t ServerConnectionHandler::reportChannelEdit(uint64_t channelId, ParameterParser& p) {
    const uint16_t reason = p.getUInt16("reasonid");
    if (reason == 10) {
        InvokerData invoker;
        if (uint32_t rc = readInvokerData(p, invoker)) return rc;
        if (m_context.ui->onChannelEditedEvent)
            m_context.ui->onChannelEditedEvent(m_handlerID, channelId, invoker.invokerID, invoker.name.c_str(),
                                               invoker.uniqueID.c_str());
        return cverr::ok;
    }
    if (reason != 9)
        log("Channel edit with reason " + std::to_string(reason) + ", reported as a channel update", LogLevel_ERROR);
    if (m_context.ui->onUpdateChannelEvent) m_context.ui->onUpdateChannelEvent(m_handlerID, channelId);
    return cverr::ok;
}

// Works in three stages. Under the handler lock the tree is changed and everything needed later is
// copied into the locals; then the decoders are updated under the outer lock; last, the encoder is
// retuned with neither lock held by this function. The copies matter because the Channel pointer
// must not be used once the handler lock is released.
uint32_t ServerConnectionHandler::onChannelEdited(ParameterParser& p) {
    std::vector<uint16_t> silenced;
    int codec = 0;
    unsigned quality = 0;
    uint32_t latencyFactor = 1;
    bool unencrypted = false;
    uint64_t ownChannel = 0;
    uint64_t cid = 0;
    uint32_t result = cverr::ok;
    {
        Lock handler(m_handlerLock);
        if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
        if (treeMissing("notifychanneledited")) return cverr::ok;
        Variables changed(channelVariableTable());
        cid = p.getUInt64("cid");
        if (p.error()) return p.error();
        ownChannel = m_ownChannelID;
        if (uint16_t rc = fillFromServer(changed, p)) return rc;
        Channel* channel = m_pChanClients->findChannel(cid);
        // An edit of an unknown channel is ignored without a log line or an event.
        if (!channel) return cverr::ok;
        // Must be read before editChannel overwrites it; the same property is read again
        // afterwards to see whether the threshold rose.
        const int32_t oldNeeded = channel->variables().getVariableAsInt(prop::CHANNEL_NEEDED_TALK_POWER);
        if (uint16_t rc = m_pChanClients->editChannel(cid, changed)) {
            // The log gets the tree's own reason, while the caller gets the general `undefined`.
            // No event is raised and no client is silenced.
            log(std::string("Error from ChanClients: ") + getErrorText(rc), LogLevel_WARNING);
            return cverr::undefined;
        }
        const int32_t newNeeded = channel->variables().getVariableAsInt(prop::CHANNEL_NEEDED_TALK_POWER);
        // Only a raised threshold can silence someone. If it goes from 10 to 50, a client with
        // talk power 30 is listed and one with exactly 50 is not. Lowering it changes no decoder
        // here.
        if (m_pDecodeManager && oldNeeded < newNeeded) {
            std::vector<uint16_t> clients;
            channel->getClientList(clients);
            for (uint16_t id : clients) {
                const Client* client = m_pChanClients->findClient(id);
                if (client && client->variables().getVariableAsInt(prop::CLIENT_TALK_POWER) < newNeeded)
                    silenced.push_back(id);
            }
        }
        codec = channel->variables().getVariableAsInt(prop::CHANNEL_CODEC);
        quality = channel->variables().getVariableAsUInt(prop::CHANNEL_CODEC_QUALITY);
        latencyFactor = channel->variables().getVariableAsUInt(prop::CHANNEL_CODEC_LATENCY_FACTOR);
        unencrypted = channel->variables().getVariableAsBool(prop::CHANNEL_CODEC_IS_UNENCRYPTED);
        result = reportChannelEdit(cid, p);
    }
    {
        // Taken only after the handler lock is released: onServerEdited takes the outer lock first
        // and the handler lock inside it, so nesting them the other way round here could deadlock.
        // The decode manager is tested again because the earlier test was made under the other
        // lock.
        Lock outer(m_outerLock);
        if (m_pDecodeManager)
            for (uint16_t id : silenced) m_pDecodeManager->update_client(m_handlerID, id, false);
    }
    // Compares with the own channel as it was during the edit, not as it is now. The retune
    // happens even when reportChannelEdit failed, since the tree already holds the new codec
    // settings; that error is returned afterwards.
    if (ownChannel == cid) retuneEncoder(codec, quality, /*createMissing=*/true, &latencyFactor, &unencrypted);
    return result;
}

uint32_t ServerConnectionHandler::onChannelMoved(ParameterParser& p) {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    if (treeMissing("notifychannelmoved")) return cverr::ok;
    const uint64_t cid = p.getUInt64("cid");
    if (p.error()) return p.error();
    const uint64_t cpid = p.getUInt64("cpid");
    if (p.error()) return p.error();
    const uint64_t order = p.getUInt64("order");
    if (p.error()) return p.error();
    InvokerData invoker;
    if (uint32_t rc = readInvokerData(p, invoker)) return rc;
    // The move comes before the event, so a callback sees the channel in its new place and a
    // refused move is not reported.
    if (uint16_t rc = m_pChanClients->moveChannel(cid, cpid, order)) {
        log(std::string("Error moving channel: ") + getErrorText(rc), LogLevel_ERROR);
        return rc;
    }
    if (m_context.ui->onChannelMoveEvent)
        m_context.ui->onChannelMoveEvent(m_handlerID, cid, cpid, invoker.invokerID, invoker.name.c_str(),
                                         invoker.uniqueID.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onChannelSubscribed(ParameterParser& p) {
    {
        Lock handler(m_handlerLock);
        // Taken once for the whole command, so channels listed with the same "es" get the same
        // empty-since time.
        const uint64_t now = get_monotonic_milliseconds();
        if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
        if (treeMissing("notifychannelsubscribed")) return cverr::ok;
        MultiParamData items(p);
        while (auto item = items.next()) {
            const uint64_t cid = item->getUInt64("cid");
            if (item->error()) return item->error();
            Channel* channel = m_pChanClients->findChannel(cid);
            if (!channel) {
                log("Subscription of unknown channel " + std::to_string(cid) + " skipped", LogLevel_ERROR);
                // An unknown channel costs only its own item. A read error, by contrast, returns
                // at once: earlier items stay subscribed and the finished event is not sent.
                continue;
            }
            // Stays 0 when the item has no "es", and also when the seconds reach back past the
            // clock's origin.
            uint64_t emptySince = 0;
            if (item->hasParam("es")) {
                const int32_t es = item->getInt32("es");
                if (item->error()) return item->error();
                emptySince = emptySinceFrom(now, es);
            }
            (void)channel->variables().setVariableAsBool(prop::CHANNEL_FLAG_ARE_SUBSCRIBED, true);
            channel->setEmptySince(emptySince, /*raiseParents=*/true);
            if (m_context.ui->onChannelSubscribeEvent) m_context.ui->onChannelSubscribeEvent(m_handlerID, cid);
        }
    }
    // Sent once per command, after the handler lock's scope has ended, even if every item was
    // skipped.
    if (m_context.ui->onChannelSubscribeFinishedEvent) m_context.ui->onChannelSubscribeFinishedEvent(m_handlerID);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onChannelUnsubscribed(ParameterParser& p) {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    if (treeMissing("notifychannelunsubscribed")) return cverr::ok;
    MultiParamData items(p);
    while (auto item = items.next()) {
        const uint64_t cid = item->getUInt64("cid");
        if (item->error()) return item->error();
        Channel* channel = m_pChanClients->findChannel(cid);
        if (!channel) {
            log("Unsubscription of unknown channel " + std::to_string(cid) + " skipped", LogLevel_ERROR);
            continue;
        }
        // The own channel stays subscribed: dropping its clients would take the own client out of
        // the tree while the connection goes on.
        const Client* own = m_pChanClients->findClient(m_clientID);
        // Either sign is enough: the stored channel id, or the place of the own client in the
        // tree. The channel is thus kept even when the two disagree or the own client is not
        // found.
        if (cid == m_ownChannelID || (own && own->getChannel() == channel)) {
            log("Unsubscription of the own channel " + std::to_string(cid) + " skipped", LogLevel_ERROR);
            continue;
        }
        (void)channel->variables().setVariableAsBool(prop::CHANNEL_FLAG_ARE_SUBSCRIBED, false);
        // The loop below deletes clients, so it walks this list of ids and not the channel's own.
        std::vector<uint16_t> clients;
        channel->getClientList(clients);
        // The clients of an unsubscribed channel are no longer kept; a raw-command listener hears
        // of them as if they had left the view.
        const bool raw = m_context.uiRare->onRawServerCommandEvent != nullptr;
        // Built anew for each channel. The shared values and the first client form the first item,
        // and each further client opens another. For clients 5 and 9 of channel 3 the first item
        // holds cfid 3, ctid 0, reasonid 2 and clid 5, the second only clid 9. Reason 2 is
        // move_reason::subscription.
        CommandBuilder left("notifyclientleftview");
        left.addParamU64("cfid", cid);
        left.addParamU64("ctid", 0);
        left.addParamU32("reasonid", 2);
        bool first = true;
        for (uint16_t id : clients) {
            // Only the text depends on a listener; the clients are deleted either way.
            if (raw) {
                if (!first) left.newItem();
                left.addParamU16("clid", id);
                first = false;
            }
            m_pChanClients->delClient(id);
        }
        // Sent when all the listed clients have left the tree, and before the channel's
        // unsubscribe event. A channel without clients produces no raw command.
        if (raw && !clients.empty()) {
            std::string text = left.toString();
            m_context.uiRare->onRawServerCommandEvent(m_handlerID, text.c_str());
        }
        if (m_context.ui->onChannelUnsubscribeEvent) m_context.ui->onChannelUnsubscribeEvent(m_handlerID, cid);
    }
    // Unlike its counterpart for subscriptions, this event is raised with the handler lock still
    // held.
    if (m_context.ui->onChannelUnsubscribeFinishedEvent) m_context.ui->onChannelUnsubscribeFinishedEvent(m_handlerID);
    return cverr::ok;
}

// Hands the values to the UI without touching the tree, so a missing tree does not matter here;
// the connection status is still checked.
uint32_t ServerConnectionHandler::onChannelPrivateCreated(ParameterParser& p) {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    const uint64_t cid = p.getUInt64("cid");
    if (p.error()) return p.error();
    const std::string spw = p.getString("spw");
    if (p.error()) return p.error();
    InvokerData invoker;
    if (uint32_t rc = readInvokerData(p, invoker)) return rc;
    if (m_context.uiHidden->onChannelPrivateCreatedEvent)
        m_context.uiHidden->onChannelPrivateCreatedEvent(m_handlerID, cid, spw.c_str(), invoker.invokerID,
                                                         invoker.name.c_str(), invoker.uniqueID.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onServerEdited(ParameterParser& p) {
    InvokerData invoker;
    {
        // The outer lock is taken before the handler lock and spans the playback call and the
        // event. The handler lock covers only the reading and filling of the variables, so it is
        // already free when playback and the UI are called.
        Lock outer(m_outerLock);
        double before = 0;
        double after = 0;
        {
            Lock handler(m_handlerLock);
            if (uint32_t rc = readInvokerData(p, invoker)) return rc;
            // Read on both sides of the fill, so playback is touched only when the edit really
            // changed the value.
            before = m_pcurServerVariables->getVariableAsDouble(prop::VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR);
            if (uint16_t rc = fillFromServer(*m_pcurServerVariables, p)) return rc;
            after = m_pcurServerVariables->getVariableAsDouble(prop::VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR);
        }
        // The reader refuses non-finite values, so the stored one is always a number the
        // playback engine can turn into a volume (or refuse as out of range).
        if (before != after && m_pPlayBack && std::isfinite(after))
            (void)m_pPlayBack->setPriorityDucking(this, static_cast<float>(after));
        if (m_context.ui->onServerEditedEvent)
            m_context.ui->onServerEditedEvent(m_handlerID, invoker.invokerID, invoker.name.c_str(),
                                              invoker.uniqueID.c_str());
    }
    // Called after the locks taken above are released. A read error earlier returns before this
    // point, so neither the event nor the request follows a failed edit.
    requestServerVariables();
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onServerUpdated(ParameterParser& p) {
    Lock handler(m_handlerLock);
    if (uint16_t rc = fillFromServer(*m_pcurServerVariables, p)) return rc;
    // Raised after the new values are stored and before the request counts as answered. If the
    // fill fails, neither step happens.
    if (m_context.ui->onServerUpdatedEvent) m_context.ui->onServerUpdatedEvent(m_handlerID);
    serverVariablesAnswered();
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onServerConnectionInfo(ParameterParser& p) {
    Lock handler(m_handlerLock);
    // Fills a set of its own, so connection figures do not mix with the server variables, and the
    // UI hears of them only after the whole fill succeeded.
    if (uint16_t rc = fillFromServer(*m_connectionInfoVariables, p)) return rc;
    if (m_context.ui->onServerConnectionInfoEvent) m_context.ui->onServerConnectionInfoEvent(m_handlerID);
    return cverr::ok;
}
