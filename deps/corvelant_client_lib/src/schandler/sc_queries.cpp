// Data-model queries of the function API: the channel tree, the properties of channels, clients,
// the own client and the server, the server's connection figures and the whisper allow list. Each
// answers under the handler lock, so that it reads one consistent state.
#include "chanclients/chanclients.h"
#include "chanclients/property_tables.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {
// A typed read of one property: the value as read (also on an error) and the read's code.
uint32_t readInt(const Variables& v, size_t index, int32_t& value) {
    uint16_t error = 0;
    value = v.getVariableAsInt(index, &error);
    return error;
}
uint32_t readUInt64(const Variables& v, size_t index, uint64_t& value) {
    uint16_t error = 0;
    value = v.getVariableAsUInt64(index, &error);
    return error;
}
uint32_t readString(const Variables& v, size_t index, std::string& value) {
    uint16_t error = 0;
    std::string read = v.getVariableAsString(index, &error);
    if (!error) value = std::move(read);
    return error;
}
// The id of a channel a client sits in or a channel hangs below; 0 where there is none.
uint64_t channelIdOf(const Channel* channel) { return channel ? channel->getChannelID() : 0; }
}  // namespace

uint32_t ServerConnectionHandler::getChannelList(std::vector<uint64_t>& list) const {
    Lock handler(m_handlerLock);
    if (!m_pChanClients) return cverr::not_connected;
    m_pChanClients->getChannelList(list);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::getChannelClientList(uint64_t channelId, std::vector<uint16_t>& list) const {
    Lock handler(m_handlerLock);
    if (!m_pChanClients) return cverr::not_connected;
    const Channel* channel = m_pChanClients->findChannel(channelId);
    if (!channel) return cverr::invalid_channel_id;
    channel->getClientList(list);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::getClientList(std::vector<uint16_t>& list) const {
    Lock handler(m_handlerLock);
    if (!m_pChanClients) return cverr::not_connected;
    m_pChanClients->getClientList(list);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::getChannelOfClient(uint16_t clientId, uint64_t& channelId) const {
    Lock handler(m_handlerLock);
    if (!m_pChanClients) return cverr::not_connected;
    const Client* client = m_pChanClients->findClient(clientId);
    if (!client) return cverr::invalid_client_id;
    channelId = channelIdOf(client->getChannel());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::getParentChannelOfChannel(uint64_t channelId, uint64_t& parentId) const {
    Lock handler(m_handlerLock);
    if (!m_pChanClients) return cverr::not_connected;
    const Channel* channel = m_pChanClients->findChannel(channelId);
    if (!channel) return cverr::invalid_channel_id;
    parentId = channelIdOf(channel->getParent());
    return cverr::ok;
}

namespace {
template <typename Read>
uint32_t channelRead(const ChanClients* tree, int32_t status, uint64_t channelId, Read read) {
    if (status < ServerConnectionHandler::STATUS_CONNECTION_ESTABLISHING || !tree) return cverr::not_connected;
    const Channel* channel = tree->findChannel(channelId);
    if (!channel) return cverr::invalid_channel_id;
    return read(channel->variables());
}
}  // namespace

uint32_t ServerConnectionHandler::getChannelVariableAsInt(uint64_t channelId, size_t index, int32_t& value) const {
    Lock handler(m_handlerLock);
    return channelRead(m_pChanClients.get(), m_connectStatus, channelId,
                       [&](const Variables& v) { return readInt(v, index, value); });
}
uint32_t ServerConnectionHandler::getChannelVariableAsUInt64(uint64_t channelId, size_t index,
                                                             uint64_t& value) const {
    Lock handler(m_handlerLock);
    return channelRead(m_pChanClients.get(), m_connectStatus, channelId,
                       [&](const Variables& v) { return readUInt64(v, index, value); });
}
uint32_t ServerConnectionHandler::getChannelVariableAsString(uint64_t channelId, size_t index,
                                                             std::string& value) const {
    Lock handler(m_handlerLock);
    return channelRead(m_pChanClients.get(), m_connectStatus, channelId,
                       [&](const Variables& v) { return readString(v, index, value); });
}

uint32_t ServerConnectionHandler::getClientSelfVariableAsInt(size_t index, int32_t& value) const {
    Lock handler(m_handlerLock);
    return readInt(*m_clientSelfVariables, index, value);
}
uint32_t ServerConnectionHandler::getClientSelfVariableAsString(size_t index, std::string& value) const {
    Lock handler(m_handlerLock);
    return readString(*m_clientSelfVariables, index, value);
}

namespace {
// Indexes 16 (muted locally) and 4 (talking) come from the handler's own sets, for any client id.
template <typename Answer, typename Read>
uint32_t clientRead(const ChanClients* tree, int32_t status, uint16_t clientId, size_t index,
                    const std::set<uint16_t>& muted, bool talking,
                    Answer answer, Read read) {
    if (status < ServerConnectionHandler::STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    if (index == prop::CLIENT_IS_MUTED) return answer(muted.count(clientId) != 0);
    if (index == prop::CLIENT_FLAG_TALKING) return answer(talking);
    if (!tree) return cverr::not_connected;
    const Client* client = tree->findClient(clientId);
    if (!client) return cverr::invalid_client_id;
    return read(client->variables());
}

// The answer of clientRead for the indexes kept in the handler's own sets, as a number.
template <typename T>
auto answerFlag(T& value) {
    return [&value](bool flag) {
        value = flag ? 1 : 0;
        return cverr::ok;
    };
}
}  // namespace

uint32_t ServerConnectionHandler::getClientVariableAsInt(uint16_t clientId, size_t index, int32_t& value) const {
    Lock handler(m_handlerLock);
    return clientRead(
        m_pChanClients.get(), m_connectStatus, clientId, index, m_mutedClients,
        m_clientTalkStatus.count(clientId) != 0,
        answerFlag(value),
        [&](const Variables& v) { return readInt(v, index, value); });
}
uint32_t ServerConnectionHandler::getClientVariableAsUInt64(uint16_t clientId, size_t index, uint64_t& value) const {
    Lock handler(m_handlerLock);
    return clientRead(
        m_pChanClients.get(), m_connectStatus, clientId, index, m_mutedClients,
        m_clientTalkStatus.count(clientId) != 0,
        answerFlag(value),
        [&](const Variables& v) { return readUInt64(v, index, value); });
}
uint32_t ServerConnectionHandler::getClientVariableAsString(uint16_t clientId, size_t index,
                                                            std::string& value) const {
    if (clientId == 0) return cverr::invalid_client_id;
    Lock handler(m_handlerLock);
    return clientRead(
        m_pChanClients.get(), m_connectStatus, clientId, index, m_mutedClients,
        m_clientTalkStatus.count(clientId) != 0,
        [&](bool flag) {
            value = flag ? "1" : "0";
            return cverr::ok;
        },
        [&](const Variables& v) { return readString(v, index, value); });
}

uint32_t ServerConnectionHandler::getServerVariableAsInt(size_t index, int32_t& value) const {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED || !m_pcurServerVariables) return cverr::not_connected;
    return readInt(*m_pcurServerVariables, index, value);
}
uint32_t ServerConnectionHandler::getServerVariableAsUInt64(size_t index, uint64_t& value) const {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED || !m_pcurServerVariables) return cverr::not_connected;
    return readUInt64(*m_pcurServerVariables, index, value);
}
uint32_t ServerConnectionHandler::getServerVariableAsString(size_t index, std::string& value) const {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED || !m_pcurServerVariables) return cverr::not_connected;
    return readString(*m_pcurServerVariables, index, value);
}

uint32_t ServerConnectionHandler::getServerConnectionVariableAsFloat(size_t index, float& value) const {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED) return cverr::not_connected;
    if (index >= connectionVariableTable().size()) return cverr::invalid_parameter;
    value = m_connectionInfoVariables ? static_cast<float>(m_connectionInfoVariables->getVariableAsDouble(index)) : 0;
    return cverr::ok;
}
uint32_t ServerConnectionHandler::getServerConnectionVariableAsUInt64(size_t index, uint64_t& value) const {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTED) return cverr::not_connected;
    if (index >= connectionVariableTable().size()) return cverr::invalid_parameter;
    value = m_connectionInfoVariables ? m_connectionInfoVariables->getVariableAsUInt64(index) : 0;
    return cverr::ok;
}

void ServerConnectionHandler::getWhisperAllowList(std::vector<uint16_t>& list) const {
    Lock handler(m_handlerLock);
    list.insert(list.end(), m_allowedWhisperers.begin(), m_allowedWhisperers.end());
}

bool ServerConnectionHandler::isInWhisperAllowList(uint16_t clientId) const {
    Lock handler(m_handlerLock);
    return m_allowedWhisperers.count(clientId) != 0;
}
