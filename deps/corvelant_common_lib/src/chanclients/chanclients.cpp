/*
 * Maintains a tree of channels and the clients in them, with limits on counts and text bytes. The
 * objects live in two maps by id, while siblings, parents and client locations are raw pointers to
 * map elements, so every link must be undone before an element is erased. Operations that add,
 * edit or move first run their checks and then change the view, with the text charge as the last
 * check, so a refusal leaves the tree as it was. Name sets, nickname counts, byte totals and
 * empty-since marks are redundant state that each operation must keep in step; checkInvariants()
 * recomputes or cross-checks them.
 */
#include "chanclients/chanclients.h"

#include <algorithm>
#include <utility>

#include "corvelant_common_lib/src/errors/error_codes.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"

namespace {

constexpr uint32_t kApplyAll = 0xffffffff;
// Both maxima are inclusive: codec 5 and quality 10 pass, 6 and 11 are refused.
constexpr uint32_t kMaxCodec = 5;
constexpr uint32_t kMaxCodecQuality = 10;

// The two flags exclude each other; a channel with neither passes.
uint16_t checkFlags(const Variables& v) {
    if (v.getVariableAsBool(prop::CHANNEL_FLAG_PERMANENT) && v.getVariableAsBool(prop::CHANNEL_FLAG_SEMI_PERMANENT))
        return cverr::channel_flags_conflict;
    return cverr::ok;
}

// The rules a new channel's own properties must meet.
uint16_t checkNewChannel(const Variables& v) {
    if (v.getVariableText(prop::CHANNEL_NAME).empty()) return cverr::missing_required_parameter;
    if (v.getVariableAsUInt(prop::CHANNEL_CODEC) > kMaxCodec ||
        v.getVariableAsUInt(prop::CHANNEL_CODEC_QUALITY) > kMaxCodecQuality)
        return cverr::invalid_parameter_size;
    // A default channel must also be permanent; semi-permanent is not enough.
    if (v.getVariableAsBool(prop::CHANNEL_FLAG_DEFAULT) && !v.getVariableAsBool(prop::CHANNEL_FLAG_PERMANENT))
        return cverr::channel_property_not_allowed;
    return checkFlags(v);
}

// Climbs from `of` to the root and counts `of` itself as a hit. With 1 above 2 above 3, asking
// whether 1 is an ancestor of 3 visits 3, 2, 1 and returns true.
bool isSelfOrAncestor(const Channel* channel, const Channel* of) {
    for (const Channel* c = of; c; c = c->getParent())
        if (c == channel) return true;
    return false;
}

// Does not look for duplicates: callers must know that the id is not in the list yet.
void insertSorted(std::vector<uint16_t>& ids, uint16_t id) {
    ids.insert(std::lower_bound(ids.begin(), ids.end(), id), id);
}

void eraseSorted(std::vector<uint16_t>& ids, uint16_t id) {
    const auto it = std::lower_bound(ids.begin(), ids.end(), id);
    // For an absent id the search lands on the next larger one, so without the comparison another
    // client would be erased.
    if (it != ids.end() && *it == id) ids.erase(it);
}

}  // namespace

// The vector is a cache of the sibling links, refilled on the first call after a change. Since
// this const method writes it, concurrent calls need outside locking, and the returned list should
// not be kept across changes to the tree.
const std::vector<Channel*>& ChannelContainer::children() const {
    if (m_inOrderStale) {
        m_inOrder.clear();
        for (Channel* c = m_first; c; c = c->m_nextSibling) m_inOrder.push_back(c);
        m_inOrderStale = false;
    }
    return m_inOrder;
}

// The marks are shared by all channels of one view and are not owned, so they must outlive the
// channel.
Channel::Channel(uint64_t id, Channel* parent, Variables variables, EmptySinceMarks* marks)
    : m_id(id), m_parent(parent), m_variables(std::move(variables)), m_marks(marks) {}

void Channel::getClientList(std::vector<uint16_t>& list) const {
    list.insert(list.end(), m_clients.begin(), m_clients.end());
}

// Sets the time since which the channel is empty; a channel with clients ignores the call. Raising
// parents lifts only nonzero, older times: with ms 5000, a parent at 3000 becomes 5000, one at
// 7000 stays, and one at 0 stays 0.
void Channel::setEmptySince(uint64_t ms, bool raiseParents) {
    if (hasClients()) return;
    ++m_marks->visits;
    // Raising by 0 changes nothing; above a marked channel every time is 0.
    if (raiseParents && ms != 0) {
        for (Channel* p = m_parent; p; p = p->m_parent) {
            ++m_marks->visits;
            // A current mark means that this channel and all its ancestors hold 0, so nothing
            // further up can need raising.
            if (p->m_zeroMark == m_marks->generation) break;
            if (p->m_emptySince != 0 && p->m_emptySince < ms) p->m_emptySince = ms;
        }
    }
    if (m_emptySince == 0 && ms != 0) {
        // The marks that said this channel holds 0: its own, and those of its sub-channels.
        if (hasChildren()) ++m_marks->generation;
        else m_zeroMark = 0;
    }
    m_emptySince = ms;
}

Client::Client(uint16_t id, Channel* channel, Variables variables)
    : m_id(id), m_channel(channel), m_variables(std::move(variables)) {}

ChanClients::ChanClients(uint64_t handlerID, uint16_t maxClientID, ViewLimits limits)
    : m_handlerID(handlerID), m_maxClientID(maxClientID), m_limits(limits) {}

ChanClients::~ChanClients() = default;

void ChanClients::log(const std::string& message, int level) const {
    writeLogEntry(message, level, "SCHandler", m_handlerID);
}

// Replaces the share `charged` in the total by the size of `set`. With a total of 1000 and a share
// of 100, a new set of 150 bytes gives 1050. The old share must be part of the total, or the
// unsigned subtraction goes wrong. On refusal neither number changes; reaching the limit exactly
// is allowed.
bool ChanClients::chargeText(size_t& charged, const Variables& set) {
    const size_t next = m_textBytes - charged + set.textBytes();
    if (next > m_limits.max_text_bytes) return false;
    m_textBytes = next;
    charged = set.textBytes();
    return true;
}

// Logs the exceeded limit and returns the error code, so callers can refuse in one expression.
uint16_t ChanClients::overLimit(const char* what, size_t limit) const {
    log(std::string("The server's view exceeds the limit of ") + std::to_string(limit) + " " + what, LogLevel_ERROR);
    return cverr::invalid_parameter_size;
}

Channel* ChanClients::findChannel(uint64_t channelID) {
    // as_const selects the const overload, which does the lookup; without it this method would
    // call itself. Casting const away is valid because this object is not const here.
    return const_cast<Channel*>(std::as_const(*this).findChannel(channelID));
}

const Channel* ChanClients::findChannel(uint64_t channelID) const {
    const auto it = m_channels.find(channelID);
    return it == m_channels.end() ? nullptr : &it->second;
}

Client* ChanClients::findClient(uint16_t clientID) {
    return const_cast<Client*>(std::as_const(*this).findClient(clientID));
}

const Client* ChanClients::findClient(uint16_t clientID) const {
    const auto it = m_clients.find(clientID);
    return it == m_clients.end() ? nullptr : &it->second;
}

// Turns an order value, the id of the preceding sibling, into a pointer. Order 0 means first place
// and gives true with a null `after`; an unknown id or a channel under another parent gives false.
bool ChanClients::placeAfter(const ChannelContainer& container, uint64_t order, Channel*& after) const {
    after = nullptr;
    if (order == 0) return true;
    const auto it = m_channels.find(order);
    if (it == m_channels.end() || &containerOf(it->second.m_parent) != &container) return false;
    after = const_cast<Channel*>(&it->second);
    return true;
}

// Links the channel behind `after`, or at the front when that is null. The channel must not be
// linked anywhere at this point. Parent pointer and name set are left to the caller.
void ChanClients::insertChild(ChannelContainer& container, Channel* channel, Channel* after) {
    Channel* next = after ? after->m_nextSibling : container.m_first;
    channel->m_prevSibling = after;
    channel->m_nextSibling = next;
    (after ? after->m_nextSibling : container.m_first) = channel;
    (next ? next->m_prevSibling : container.m_last) = channel;
    container.m_inOrderStale = true;
}

// `container` must be the one that holds the channel, because removing an end element rewrites the
// container's first or last pointer.
void ChanClients::removeChild(ChannelContainer& container, Channel* channel) {
    Channel* prev = channel->m_prevSibling;
    Channel* next = channel->m_nextSibling;
    (prev ? prev->m_nextSibling : container.m_first) = next;
    (next ? next->m_prevSibling : container.m_last) = prev;
    channel->m_prevSibling = channel->m_nextSibling = nullptr;
    container.m_inOrderStale = true;
}

// Keeps at most one default channel: the previous holder loses its flag before the pointer moves
// on.
void ChanClients::takeDefaultMark(Channel* channel) {
    if (m_defaultChannel && m_defaultChannel != channel)
        (void)m_defaultChannel->m_variables.setVariableAsBool(prop::CHANNEL_FLAG_DEFAULT, false);
    m_defaultChannel = channel;
}

// Called when a client has entered: the channel and its ancestors get 0 and a current mark. The
// climb stops at the first marked channel, since everything above it is 0 already. At depth three
// the first entry visits three channels, the next one only one.
void ChanClients::clearEmptySince(Channel* channel) {
    const uint64_t generation = m_emptySinceMarks.generation;
    for (Channel* c = channel; c; c = c->m_parent) {
        ++m_emptySinceMarks.visits;
        if (c->m_zeroMark == generation) break;
        c->m_emptySince = 0;
        c->m_zeroMark = generation;
    }
}

uint64_t ChanClients::addChannel(uint64_t channelID, uint64_t parentID, Variables variables, uint16_t& error,
                                 uint64_t emptySince) {
    error = cverr::ok;
    Channel* parent = parentID == 0 ? nullptr : findChannel(parentID);
    // Id 0 is refused because 0 stands for the root as a parent and for first place as an order.
    if (channelID == 0 || (parentID != 0 && !parent) || m_channels.count(channelID)) {
        error = cverr::invalid_channel_id;
        return 0;
    }
    // Properties are addressed by index, so a set built on another table would give these indexes
    // another meaning.
    if (&variables.table() != &channelVariableTable()) {
        log("addChannel() with a property set of another table", LogLevel_ERROR);
        error = cverr::invalid_parameter;
        return 0;
    }
    ChannelContainer& container = containerOf(parent);
    uint16_t code = cverr::ok;
    const uint64_t order = variables.getVariableAsUInt64(prop::CHANNEL_ORDER, &code);
    Channel* after = nullptr;
    if (code != cverr::ok) {
        error = code;
        return 0;
    }
    if (!placeAfter(container, order, after)) {
        error = cverr::order_names_no_sibling;
        return 0;
    }
    std::string name = variables.getVariableAsString(prop::CHANNEL_NAME);
    if (container.m_childNames.count(name)) {
        error = cverr::channel_name_in_use;
        return 0;
    }
    if ((code = checkNewChannel(variables)) != cverr::ok) {
        error = code;
        return 0;
    }
    size_t charged = 0;
    if (m_channels.size() >= m_limits.max_channels || !chargeText(charged, variables)) {
        // The count is tested again only to learn which of the two limits refused the channel.
        error = m_channels.size() >= m_limits.max_channels ? overLimit("channels", m_limits.max_channels)
                                                           : overLimit("text bytes", m_limits.max_text_bytes);
        return 0;
    }

    // Read now, because the property set is moved into the channel by the next statement.
    const bool isDefault = variables.getVariableAsBool(prop::CHANNEL_FLAG_DEFAULT);
    Channel* channel =
        &m_channels.try_emplace(channelID, channelID, parent, std::move(variables), &m_emptySinceMarks).first->second;
    // The name under which the parent's set knows this channel; later removals from that set use
    // it.
    channel->m_registeredName = name;
    channel->m_chargedBytes = charged;
    container.m_childNames.insert(std::move(name));
    insertChild(container, channel, after);
    if (isDefault) takeDefaultMark(channel);
    // A new channel carries no mark, and no other channel's mark speaks of it.
    if (emptySince != 0) channel->m_emptySince = emptySince;
    return channelID;
}

uint16_t ChanClients::delChannel(uint64_t channelID) {
    Channel* channel = findChannel(channelID);
    if (!channel) return cverr::invalid_channel_id;
    // Only a channel without clients and sub-channels can go, so no parent or client pointer to it
    // remains.
    if (channel->hasClients() || channel->hasChildren()) return cverr::channel_not_empty;
    if (channel == m_defaultChannel) return cverr::cannot_delete_default;
    ChannelContainer& container = containerOf(channel->m_parent);
    // Unlinking, name removal and refund all read the channel, so they must come before the erase.
    removeChild(container, channel);
    container.m_childNames.erase(channel->m_registeredName);
    m_textBytes -= channel->m_chargedBytes;
    m_channels.erase(channelID);
    return cverr::ok;
}

uint16_t ChanClients::editChannel(uint64_t channelID, const Variables& changed) {
    Channel* channel = findChannel(channelID);
    if (!channel) return cverr::invalid_channel_id;
    if (&changed.table() != &channel->m_variables.table()) {
        log("editChannel() with a property set of another table", LogLevel_ERROR);
        return cverr::invalid_parameter;
    }
    // The edit is applied to a copy, so the checks see the merged result while the channel stays
    // unchanged on a refusal.
    Variables next = channel->m_variables;
    next.update(changed, kApplyAll);
    ChannelContainer& container = containerOf(channel->m_parent);

    std::string name = next.getVariableAsString(prop::CHANNEL_NAME);
    const bool renamed = name != channel->m_registeredName;
    // The set already contains the channel's own name, so an edit that keeps the name must skip
    // this test.
    if (renamed && container.m_childNames.count(name)) return cverr::channel_name_in_use;
    if (const uint16_t code = checkFlags(next); code != cverr::ok) return code;

    const bool reorder = changed.checkIsValidItem(prop::CHANNEL_ORDER);
    uint64_t order = 0;
    if (reorder) {
        uint16_t code = cverr::ok;
        order = next.getVariableAsUInt64(prop::CHANNEL_ORDER, &code);
        if (code != cverr::ok || order == channelID) return cverr::order_invalid_here;
        // This lookup only proves that the order is usable; the position is looked up again after
        // the channel is unlinked.
        Channel* unused = nullptr;
        if (!placeAfter(container, order, unused)) return cverr::order_names_no_sibling;
    }

    if (!chargeText(channel->m_chargedBytes, next)) return overLimit("text bytes", m_limits.max_text_bytes);
    channel->m_variables = std::move(next);
    if (renamed) {
        // The old name must leave the set before m_registeredName is overwritten, or it would stay
        // taken.
        container.m_childNames.erase(channel->m_registeredName);
        channel->m_registeredName = name;
        container.m_childNames.insert(std::move(name));
    }
    if (reorder) {
        // Unlinking comes first: in A, B, C, putting B after A while still linked would make B its
        // own next sibling.
        removeChild(container, channel);
        Channel* after = nullptr;
        (void)placeAfter(container, order, after);
        insertChild(container, channel, after);
    }
    if (changed.checkIsValidItem(prop::CHANNEL_FLAG_DEFAULT)) {
        if (channel->m_variables.getVariableAsBool(prop::CHANNEL_FLAG_DEFAULT))
            takeDefaultMark(channel);
        else if (m_defaultChannel == channel)
            m_defaultChannel = nullptr;
    }
    return cverr::ok;
}

// Moves a channel with its whole subtree, to another parent or among its siblings. For siblings 1,
// 2, 3, moving 3 with order 1 gives 1, 3, 2.
uint16_t ChanClients::moveChannel(uint64_t channelID, uint64_t newParentID, uint64_t order) {
    Channel* channel = findChannel(channelID);
    Channel* parent = newParentID == 0 ? nullptr : findChannel(newParentID);
    if (!channel || (newParentID != 0 && !parent)) return cverr::invalid_channel_id;
    // Below itself or one of its own sub-channels the channel would hang in a loop, cut off from
    // the tree.
    if (parent && isSelfOrAncestor(channel, parent)) return cverr::would_be_own_parent;
    ChannelContainer& from = containerOf(channel->m_parent);
    ChannelContainer& to = containerOf(parent);
    // Within the same parent the set holds the channel's own name, so the test applies only to a
    // new parent.
    if (&from != &to && to.m_childNames.count(channel->m_registeredName)) return cverr::channel_name_in_use;
    if (order == channelID) return cverr::order_invalid_here;
    Channel* after = nullptr;
    if (!placeAfter(to, order, after)) return cverr::order_names_no_sibling;
    // Already in that place: the same parent, after the same sibling (or first).
    if (&from == &to && channel->m_prevSibling == after) return cverr::already_in_channel;

    removeChild(from, channel);
    if (&from != &to) {
        from.m_childNames.erase(channel->m_registeredName);
        to.m_childNames.insert(channel->m_registeredName);
    }
    insertChild(to, channel, after);
    channel->m_parent = parent;
    // The marks of the channel and its sub-channels spoke of the ancestors it has left.
    ++m_emptySinceMarks.generation;
    return cverr::ok;
}

// Returns the client's id, or 0 with `error` set. A passed id of 0 asks for the lowest free one:
// with 1, 2 and 4 taken, the client gets 3.
uint16_t ChanClients::addClient(uint16_t clientID, uint64_t channelID, Variables variables, uint16_t& error) {
    error = cverr::ok;
    if (&variables.table() != &clientVariableTable()) {
        log("addClient() with a property set of another table", LogLevel_ERROR);
        error = cverr::invalid_parameter;
        return 0;
    }
    const auto refuse = [&](uint16_t code) {
        error = code;
        return uint16_t{0};
    };
    if (clientID == 0) {
        // Wider than an id, so the counter can step past a maximum of 65535 and end the loop
        // instead of wrapping to 0.
        uint32_t candidate = 1;
        while (candidate <= m_maxClientID && m_clients.count(static_cast<uint16_t>(candidate))) ++candidate;
        if (candidate > m_maxClientID) return refuse(cverr::no_free_client_id);
        clientID = static_cast<uint16_t>(candidate);
    }
    Channel* channel = findChannel(channelID);
    if (!channel) return refuse(cverr::invalid_channel_id);
    if (m_clients.count(clientID)) return refuse(cverr::invalid_client_id);
    if (m_clients.size() >= m_limits.max_clients) return refuse(overLimit("clients", m_limits.max_clients));
    size_t charged = 0;
    if (!chargeText(charged, variables)) return refuse(overLimit("text bytes", m_limits.max_text_bytes));
    Client& client = m_clients.try_emplace(clientID, clientID, channel, std::move(variables)).first->second;
    client.m_chargedBytes = charged;
    insertSorted(channel->m_clients, clientID);
    // The channel is occupied now, so it and its ancestors no longer count as empty.
    clearEmptySince(channel);
    // Shared nicknames are allowed and only logged. The call in the condition also does the
    // counting, so it must run for every new client.
    if (enterNickname(std::string(client.m_variables.getVariableText(prop::CLIENT_NICKNAME))))
        log("Client " + std::to_string(clientID) + " enters with the nickname of another client", LogLevel_WARNING);
    return clientID;
}

uint16_t ChanClients::moveClient(uint16_t clientID, uint64_t channelID) {
    Client* client = findClient(clientID);
    if (!client) return cverr::invalid_client_id;
    Channel* channel = findChannel(channelID);
    if (!channel) return cverr::invalid_channel_id;
    if (client->m_channel == channel) return cverr::already_in_channel;
    // The channel left behind keeps its empty-since time here; setEmptySince() is what gives it a
    // new one.
    if (client->m_channel) eraseSorted(client->m_channel->m_clients, clientID);
    client->m_channel = channel;
    insertSorted(channel->m_clients, clientID);
    clearEmptySince(channel);
    return cverr::ok;
}

void ChanClients::delClient(uint16_t clientID) {
    const auto it = m_clients.find(clientID);
    if (it == m_clients.end()) {
        log("delClient() client does not exist", LogLevel_WARNING);
        return;
    }
    Client* client = &it->second;
    if (client->m_channel) eraseSorted(client->m_channel->m_clients, clientID);
    // The nickname is read from the client, so its count must be lowered before the client is
    // erased.
    leaveNickname(std::string(client->m_variables.getVariableText(prop::CLIENT_NICKNAME)));
    m_textBytes -= client->m_chargedBytes;
    m_clients.erase(it);
}

uint16_t ChanClients::editClient(uint16_t clientID, const Variables& changed) {
    Client* client = findClient(clientID);
    if (!client) return cverr::invalid_client_id;
    if (&changed.table() != &client->m_variables.table()) {
        log("editClient() with a property set of another table", LogLevel_ERROR);
        return cverr::invalid_parameter;
    }
    // An edit carrying even one of these properties is refused as a whole.
    static constexpr size_t kServerOnly[] = {prop::CLIENT_UNIQUE_IDENTIFIER, prop::CLIENT_DEFAULT_CHANNEL,
                                             prop::CLIENT_DEFAULT_CHANNEL_PASSWORD, prop::CLIENT_KEY_OFFSET,
                                             prop::CLIENT_LAST_VAR_REQUEST, prop::CLIENT_TYPE};
    for (size_t index : kServerOnly)
        if (changed.checkIsValidItem(index)) return cverr::invalid_parameter;

    std::string oldNickname = client->m_variables.getVariableAsString(prop::CLIENT_NICKNAME);
    std::string newNickname = oldNickname;
    if (changed.checkIsValidItem(prop::CLIENT_NICKNAME)) newNickname = changed.getVariableAsString(prop::CLIENT_NICKNAME);
    Variables next = client->m_variables;
    next.update(changed, kApplyAll);
    if (!chargeText(client->m_chargedBytes, next)) return overLimit("text bytes", m_limits.max_text_bytes);
    client->m_variables = std::move(next);
    // An unchanged nickname skips the counting, so a client is never reported as clashing with
    // itself.
    if (newNickname != oldNickname) {
        leaveNickname(oldNickname);
        if (enterNickname(newNickname))
            log("Client " + std::to_string(clientID) + " renamed to the nickname of another client", LogLevel_WARNING);
    }
    return cverr::ok;
}

// Counts one more holder and returns true when there was one already: the first gives 1 and false,
// the second 2 and true. Empty nicknames are not counted.
bool ChanClients::enterNickname(const std::string& nickname) {
    if (nickname.empty()) return false;
    return ++m_nicknames[nickname] > 1;
}

void ChanClients::leaveNickname(const std::string& nickname) {
    const auto it = m_nicknames.find(nickname);
    // The entry goes when its count reaches 0, as the comparison in checkInvariants() expects no
    // zero counts.
    if (it != m_nicknames.end() && --it->second == 0) m_nicknames.erase(it);
}

void ChanClients::getChannelList(std::vector<uint64_t>& list) const {
    const size_t first = list.size();
    list.reserve(first + m_channels.size());
    for (const auto& entry : m_channels) list.push_back(entry.first);
    // Only the ids appended here are sorted; what the caller had in the list keeps its place.
    std::sort(list.begin() + static_cast<long>(first), list.end());
}

void ChanClients::getClientList(std::vector<uint16_t>& list) const {
    const size_t first = list.size();
    list.reserve(first + m_clients.size());
    for (const auto& entry : m_clients) list.push_back(entry.first);
    std::sort(list.begin() + static_cast<long>(first), list.end());
}

// Cross-checks the redundant state and returns false at the first mismatch. It counts each channel
// among its siblings, so the cost grows quadratically under a parent with many sub-channels.
bool ChanClients::checkInvariants() const {
    size_t listed = 0;
    std::unordered_map<std::string, uint32_t> nicknames;
    const auto containerOk = [](const ChannelContainer& container, const Channel* owner) {
        std::unordered_set<std::string> names;
        const Channel* previous = nullptr;
        // Each back link must name the channel just visited, and the last one visited must be the
        // container's last.
        for (const Channel* c = container.m_first; c; previous = c, c = c->m_nextSibling)
            if (c->m_prevSibling != previous) return false;
        if (container.m_last != previous) return false;
        for (const Channel* child : container.children()) {
            if (child->m_parent != owner) return false;
            if (child->m_registeredName != child->m_variables.getVariableText(prop::CHANNEL_NAME)) return false;
            if (!names.insert(child->m_registeredName).second) return false;
        }
        // Equal sets prove that no name is missing and that none was left behind by a deleted,
        // renamed or moved channel.
        return names == container.m_childNames;
    };
    if (!containerOk(m_root, nullptr)) return false;
    size_t defaults = 0;
    size_t charged = 0;
    for (const auto& [id, channel] : m_channels) {
        if (channel.m_id != id || !containerOk(channel, &channel)) return false;
        charged += channel.m_chargedBytes;
        const auto& siblings = containerOf(channel.m_parent).children();
        if (std::count(siblings.begin(), siblings.end(), &channel) != 1) return false;
        // Sorted and without equal neighbours means strictly ascending, which the binary searches
        // in these lists rely on.
        if (!std::is_sorted(channel.m_clients.begin(), channel.m_clients.end()) ||
            std::adjacent_find(channel.m_clients.begin(), channel.m_clients.end()) != channel.m_clients.end())
            return false;
        for (uint16_t clientID : channel.m_clients) {
            const Client* client = findClient(clientID);
            if (!client || client->m_channel != &channel) return false;
        }
        // Every listed client points back to its channel, so if the sum equals the number of
        // clients, none is missing from the lists.
        listed += channel.m_clients.size();
        if (channel.m_variables.getVariableAsBool(prop::CHANNEL_FLAG_DEFAULT)) ++defaults;
        const uint64_t generation = m_emptySinceMarks.generation;
        // A current mark requires time 0 and a marked parent; the early stops while climbing
        // depend on both.
        if (channel.m_zeroMark == generation &&
            (channel.m_emptySince != 0 || (channel.m_parent && channel.m_parent->m_zeroMark != generation)))
            return false;
    }
    if (defaults > 1 || (m_defaultChannel && !m_defaultChannel->m_variables.getVariableAsBool(prop::CHANNEL_FLAG_DEFAULT)))
        return false;
    for (const auto& [id, client] : m_clients) {
        if (client.m_id != id) return false;
        charged += client.m_chargedBytes;
        const std::string_view nickname = client.m_variables.getVariableText(prop::CLIENT_NICKNAME);
        if (!nickname.empty()) ++nicknames[std::string(nickname)];
    }
    // The recounted lists, nicknames and text charges must match the running totals exactly.
    return listed == m_clients.size() && nicknames == m_nicknames && charged == m_textBytes;
}
