// One server's channel tree and client registry, as the client sees it. Channels hang below the
// tree's root container or below another channel, each container keeping its children in sibling
// order ("channel_order" names the sibling a channel follows, 0 the first place) and the names of
// its children (unique among siblings). Clients are registered by id and listed in their channel.
//
// Rules and codes: 768 unknown or duplicate channel, 770 a move to where the channel already is,
// 771 sibling name in use, 772 channel not empty, 773 default channel, 774 a default channel
// that is not permanent, 775 permanent and semi-permanent at once, 776 an order naming the
// channel itself (or, in an edit, no number), 778 a move below the channel itself or its own
// sub-channel, 779 an order naming no sibling; 1540 a new channel's order that is no number, 1541
// a codec above 5 or a codec quality above 10, 1542 an empty channel name; 512 unknown client (or
// a client id already in the tree on adding), 515 no free client id, 770 a client moved to its
// own channel, 1538 an edit of a property that only the server sets, or a
// property set of another table. Nicknames are no keys (ids are): a server may show two clients
// of one name, and both are kept with a warning.
//
// Not synchronised: the connection handler's lock guards the whole tree.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chanclients/prop_variables.h"
#include "chanclients/vector3d.h"

class Channel;

// The empty-since bookkeeping a view's channels share. A channel whose zero mark equals the
// generation holds 0, and so does every ancestor: a walk that clears the times up the tree stops
// there, and so does one that raises non-zero ancestors. Zero channels below non-zero ones are
// possible (a subscription without a time, a new channel with a time), so a 0 alone proves
// nothing about the channels above. The generation moves on whenever a mark may have become
// untrue: a channel with sub-channels turning non-zero, or a channel taking another parent.
struct EmptySinceMarks {
    uint64_t generation = 1;
    uint64_t visits = 0;  // channels the walks have visited, for tests
};

// Siblings form a doubly linked list (placing a channel after the sibling its order names costs
// a lookup by id and a few links, whatever the number of siblings); the list as a vector is
// made again when asked for after a change.
class ChannelContainer {
public:
    // The children in sibling order. Valid until the next change of this container's children.
    const std::vector<Channel*>& children() const;
    bool hasChildren() const { return m_first != nullptr; }

protected:
    friend class ChanClients;
    Channel* m_first = nullptr;
    Channel* m_last = nullptr;
    mutable std::vector<Channel*> m_inOrder;
    mutable bool m_inOrderStale = false;
    std::unordered_set<std::string> m_childNames;
};

class Channel : public ChannelContainer {
public:
    Channel(uint64_t id, Channel* parent, Variables variables, EmptySinceMarks* marks);

    uint64_t getChannelID() const { return m_id; }
    // The parent channel; null for a channel at the top of the tree.
    Channel* getParent() const { return m_parent; }
    // Name, order, lifetime and default flag change only through ChanClients::editChannel, which
    // keeps the sibling names, order and default mark in step; other properties may be set here.
    Variables& variables() { return m_variables; }
    const Variables& variables() const { return m_variables; }

    // Appends the ids of the channel's clients in ascending order.
    void getClientList(std::vector<uint16_t>& list) const;
    bool hasClients() const { return !m_clients.empty(); }

    // Milliseconds of the monotonic clock since which the channel is empty; 0 while it is not.
    uint64_t getEmptySince() const { return m_emptySince; }
    // Ignored while the channel has clients. With `raiseParents`, every ancestor whose time is
    // not 0 is raised to at least this time (the walk up ends where the times are known to be 0).
    void setEmptySince(uint64_t ms, bool raiseParents);

private:
    friend class ChanClients;
    friend class ChannelContainer;
    uint64_t m_id;
    Channel* m_parent;
    Variables m_variables;
    std::vector<uint16_t> m_clients;  // ascending
    uint64_t m_emptySince = 0;
    EmptySinceMarks* m_marks;         // the view's, outlives the channel
    uint64_t m_zeroMark = 0;          // see EmptySinceMarks
    std::string m_registeredName;     // the name entered in the parent's name list
    Channel* m_prevSibling = nullptr;
    Channel* m_nextSibling = nullptr;
    size_t m_chargedBytes = 0;        // its share of the view's text bytes
};

class Client {
public:
    Client(uint16_t id, Channel* channel, Variables variables);

    uint16_t getClientID() const { return m_id; }
    // The client's channel; may be null.
    Channel* getChannel() const { return m_channel; }
    // The nickname changes only through ChanClients::editClient, which keeps the nickname list.
    Variables& variables() { return m_variables; }
    const Variables& variables() const { return m_variables; }

    const Vector3D& getPosition3D() const { return m_position; }
    // A null position leaves the stored one unchanged.
    void setPosition3D(const Vector3D* position) {
        if (position) m_position = *position;
    }
    // The last voice trailer value received from the client; 255 until one arrives.
    uint8_t getLastVoiceTrailer() const { return m_lastVoiceTrailer; }
    void setLastVoiceTrailer(uint8_t value) { m_lastVoiceTrailer = value; }

private:
    friend class ChanClients;
    uint16_t m_id;
    Channel* m_channel;
    Variables m_variables;
    Vector3D m_position;
    uint8_t m_lastVoiceTrailer = 255;
    size_t m_chargedBytes = 0;  // its share of the view's text bytes
};

// What one server's view may hold, far above any real server: past it an add or edit is refused
// with 1541 and an ERROR entry, and the connection ends instead of growing. Text bytes count the
// property texts of every channel and client.
struct ViewLimits {
    size_t max_channels = 65536;
    size_t max_clients = 16384;
    size_t max_text_bytes = 64u * 1024 * 1024;
};

class ChanClients {
public:
    // `maxClientID` bounds the ids that addClient hands out for id 0 (tests lower it).
    explicit ChanClients(uint64_t handlerID, uint16_t maxClientID = 0xffff, ViewLimits limits = {});
    ~ChanClients();
    ChanClients(const ChanClients&) = delete;
    ChanClients& operator=(const ChanClients&) = delete;

    Channel* findChannel(uint64_t channelID);
    const Channel* findChannel(uint64_t channelID) const;
    Client* findClient(uint16_t clientID);
    const Client* findClient(uint16_t clientID) const;
    const ChannelContainer& root() const { return m_root; }

    // Parent 0 is the top level. Returns the channel id, or 0 with `error` set. A non-zero
    // empty-since time is stored.
    uint64_t addChannel(uint64_t channelID, uint64_t parentID, Variables variables, uint16_t& error,
                        uint64_t emptySince);
    [[nodiscard]] uint16_t delChannel(uint64_t channelID);
    // Applies every marked property of `changed`, keeping names, default mark and order in step.
    [[nodiscard]] uint16_t editChannel(uint64_t channelID, const Variables& changed);
    // Moves the channel below the new parent (0 the top level), after the sibling `order` (0 first).
    [[nodiscard]] uint16_t moveChannel(uint64_t channelID, uint64_t newParentID, uint64_t order);

    // Client id 0 takes the lowest free id. Returns the client id, or 0 with `error` set.
    uint16_t addClient(uint16_t clientID, uint64_t channelID, Variables variables, uint16_t& error);
    [[nodiscard]] uint16_t moveClient(uint16_t clientID, uint64_t channelID);
    void delClient(uint16_t clientID);
    [[nodiscard]] uint16_t editClient(uint16_t clientID, const Variables& changed);

    // Every channel id, ascending.
    void getChannelList(std::vector<uint64_t>& list) const;
    // Every client id, ascending.
    void getClientList(std::vector<uint16_t>& list) const;
    size_t channelCount() const { return m_channels.size(); }
    // Whether the bookkeeping agrees with itself: parents list their children once, sibling
    // names match the name lists, client lists are ascending and match the registry, nicknames
    // are counted per name, at most one channel carries the default mark, the text bytes add up,
    // a channel marked as 0 up to the top holds 0 below a marked parent. For tests.
    bool checkInvariants() const;
    size_t clientCount() const { return m_clients.size(); }
    // The text bytes the view holds (see ViewLimits).
    size_t textBytes() const { return m_textBytes; }
    // The channels the empty-since walks have visited so far. For tests.
    uint64_t emptySinceVisits() const { return m_emptySinceMarks.visits; }

private:
    ChannelContainer& containerOf(Channel* channel) { return channel ? *channel : m_root; }
    const ChannelContainer& containerOf(const Channel* channel) const { return channel ? *channel : m_root; }
    // The sibling in `container` after which a channel with this order goes (null: first); false
    // when the order names no child of the container.
    bool placeAfter(const ChannelContainer& container, uint64_t order, Channel*& after) const;
    static void insertChild(ChannelContainer& container, Channel* channel, Channel* after);
    static void removeChild(ChannelContainer& container, Channel* channel);
    void takeDefaultMark(Channel* channel);
    void clearEmptySince(Channel* channel);
    // Counts a client's nickname in or out; entering returns whether another client has it too.
    bool enterNickname(const std::string& nickname);
    void leaveNickname(const std::string& nickname);
    void log(const std::string& message, int level) const;
    // Charges a set's text bytes in place of `charged`; false (nothing charged) past the limit.
    [[nodiscard]] bool chargeText(size_t& charged, const Variables& set);
    uint16_t overLimit(const char* what, size_t limit) const;

    uint64_t m_handlerID;
    uint16_t m_maxClientID;
    ChannelContainer m_root;
    // Hash nodes never move (not even on rehash), so pointers to channels and clients stay valid
    // until they are removed. Lookups by id are frequent (every voice packet finds its talker);
    // the ascending lists are sorted when asked for.
    std::unordered_map<uint64_t, Channel> m_channels;
    std::unordered_map<uint16_t, Client> m_clients;
    std::unordered_map<std::string, uint32_t> m_nicknames;  // clients per non-empty nickname
    Channel* m_defaultChannel = nullptr;
    ViewLimits m_limits;
    size_t m_textBytes = 0;
    EmptySinceMarks m_emptySinceMarks;
};
