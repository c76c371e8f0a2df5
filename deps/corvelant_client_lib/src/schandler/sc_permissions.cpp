// Group and permission notifications: the lists are reported entry by entry and not kept; only
// the permission hints are stored, on their channel or client in the tree.
#include <functional>

#include "chanclients/chanclients.h"
#include "chanclients/parameter_parser.h"
#include "chanclients/property_tables.h"
#include "corvelog/log.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {
using ItemReader = std::function<uint32_t(ParameterView&)>;

// A list whose items all carry the same keys. `emptyFinishes`: a command without items is
// complete (finishing callback, 0) rather than wrong (1539).
uint32_t readList(ParameterParser& p, const ItemReader& readItem, const std::function<void()>& finish,
                  bool emptyFinishes) {
    // Entries are reported while they are read. An error in the third item therefore comes after
    // two reports, and the finishing callback is then not called.
    MultiParamData items(p);
    bool any = false;
    while (auto item = items.next()) {
        any = true;
        if (uint32_t rc = readItem(*item)) return rc;
    }
    if (!any && !emptyFinishes) return cverr::parameter_not_found;
    // An empty function stands for a list that has no finishing callback.
    if (finish) finish();
    return cverr::ok;
}

// A list whose first item starts with common keys; the first entry follows them in that item.
// A first item that ends with its common keys holds no entry.
uint32_t readListWithCommonKeys(ParameterParser& p, const ItemReader& readCommon, const ItemReader& readEntry,
                                const std::function<void()>& finish) {
    // The common reader and the first entry reader share one view, so the entry reader goes on
    // where the common keys ended. Later items carry entry keys only.
    MultiParamData items(p);
    auto first = items.next();
    if (!first) return cverr::parameter_not_found;
    if (uint32_t rc = readCommon(*first)) return rc;
    // An item holding just its common key has position 1 of 1: no entry is reported, but the
    // finishing callback still runs. Later items are read only when the first one held an entry.
    if (first->position() < first->paramCount()) {
        if (uint32_t rc = readEntry(*first)) return rc;
        while (auto item = items.next())
            if (uint32_t rc = readEntry(*item)) return rc;
    }
    if (finish) finish();
    return cverr::ok;
}

// The values of one server or channel group entry.
struct GroupEntry {
    // The zeros are what a listener gets for optional fields the server left out.
    uint64_t id = 0;
    std::string name;
    int32_t type = 0, iconId = 0, saveDb = 0, sortId = 0, nameMode = 0;
    int32_t modifyPower = 0, memberAddPower = 0, memberRemovePower = 0;
};
// Shared by server and channel groups, which differ only in the key of their id ("sgid" or
// "cgid").
uint32_t readGroup(ParameterView& v, const char* idKey, GroupEntry& g) {
    // Clears what an earlier entry may have left, since the optional fields below are not written
    // in every case.
    g = GroupEntry();
    g.id = v.getUInt64(idKey);
    if (v.error()) return v.error();
    g.name = v.getString("name");
    if (v.error()) return v.error();
    for (auto [key, out] : {std::pair{"type", &g.type}, {"iconid", &g.iconId}, {"savedb", &g.saveDb}}) {
        *out = v.getInt32(key);
        if (v.error()) return v.error();
    }
    // "sortid" decides for both keys: when it is present, an error on "namemode" fails the entry;
    // when it is absent, both values stay 0.
    if (v.hasParam("sortid")) {
        for (auto [key, out] : {std::pair{"sortid", &g.sortId}, {"namemode", &g.nameMode}}) {
            *out = v.getInt32(key);
            if (v.error()) return v.error();
        }
    }
    // The three powers come together in the same way, with "n_modifyp" deciding whether they are
    // read at all.
    if (v.hasParam("n_modifyp")) {
        for (auto [key, out] : {std::pair{"n_modifyp", &g.modifyPower}, {"n_member_addp", &g.memberAddPower},
                                {"n_member_removep", &g.memberRemovePower}}) {
            *out = v.getInt32(key);
            if (v.error()) return v.error();
        }
    }
    return cverr::ok;
}

// One permission as it is reported. An id of 0 also stands for a permission that the server gave
// by name.
struct PermEntry {
    uint32_t id = 0;
    int32_t value = 0;
    bool negated = false;
    bool skip = false;
};
// "permid", or with `byNameToo` a "permsid" in its place (reported as id 0), then value, negated, skip.
uint32_t readPerm(ParameterView& v, bool byNameToo, PermEntry& e) {
    e = PermEntry();
    // Without `byNameToo` a missing "permid" is an error. With it the name is read only to make
    // sure that it is there; its text is dropped and the id stays 0.
    if (!byNameToo || v.hasParam("permid")) {
        e.id = v.getUInt32("permid");
        if (v.error()) return v.error();
    } else {
        (void)v.getString("permsid");
        if (v.error()) return v.error();
    }
    e.value = v.getInt32("permvalue");
    if (v.error()) return v.error();
    e.negated = v.getBool("permnegated");
    if (v.error()) return v.error();
    e.skip = v.getBool("permskip");
    return v.error();
}

using OwnerPermSlot = decltype(ClientUIFunctionsRare::onServerGroupPermListEvent);
using OwnerPermEndSlot = decltype(ClientUIFunctionsRare::onServerGroupPermListFinishedEvent);

// The permissions of one group, channel or client: the owner's id under `idKey` among the common keys,
// then one entry per permission, each reported to `entry`, and `finished` at the end.
uint32_t readOwnerPermList(ParameterParser& p, cv3_scHandlerID handler, const char* idKey, bool byNameToo,
                           OwnerPermSlot entry, OwnerPermEndSlot finished) {
    // The three functions below share this variable by reference. The common reader fills it
    // before the first entry is reported, and the finishing callback gets the same id.
    uint64_t owner = 0;
    return readListWithCommonKeys(
        p,
        [&](ParameterView& v) {
            owner = v.getUInt64(idKey);
            return uint32_t{v.error()};
        },
        [&](ParameterView& v) {
            PermEntry e;
            // The entry is parsed even when nobody listens, so a malformed list gives the same
            // error with or without a callback.
            if (uint32_t rc = readPerm(v, byNameToo, e)) return rc;
            if (entry) entry(handler, owner, e.id, e.value, e.negated, e.skip);
            return cverr::ok;
        },
        [&] { if (finished) finished(handler, owner); });
}
}  // namespace

// The callback is tested for each item and not up front, so the list is checked in full even
// without a listener. A command without items is an error here, unlike for channel groups.
uint32_t ServerConnectionHandler::onServerGroupList(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    return readList(
        p,
        [&](ParameterView& v) {
            GroupEntry g;
            if (uint32_t rc = readGroup(v, "sgid", g)) return rc;
            if (ui.onServerGroupListEvent)
                ui.onServerGroupListEvent(m_handlerID, g.id, g.name.c_str(), g.type, g.iconId, g.saveDb, g.sortId,
                                          g.nameMode, g.modifyPower, g.memberAddPower, g.memberRemovePower);
            return cverr::ok;
        },
        [&] { if (ui.onServerGroupListFinishedEvent) ui.onServerGroupListFinishedEvent(m_handlerID); }, false);
}

// A server without channel groups to report is a valid answer: an empty command goes straight to
// the finishing callback.
uint32_t ServerConnectionHandler::onChannelGroupList(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    return readList(
        p,
        [&](ParameterView& v) {
            GroupEntry g;
            if (uint32_t rc = readGroup(v, "cgid", g)) return rc;
            if (ui.onChannelGroupListEvent)
                ui.onChannelGroupListEvent(m_handlerID, g.id, g.name.c_str(), g.type, g.iconId, g.saveDb, g.sortId,
                                           g.nameMode, g.modifyPower, g.memberAddPower, g.memberRemovePower);
            return cverr::ok;
        },
        [&] { if (ui.onChannelGroupListFinishedEvent) ui.onChannelGroupListFinishedEvent(m_handlerID); }, true);
}

// An empty result is valid here too, so a listener waiting for the end of the list is still told.
uint32_t ServerConnectionHandler::onChannelGroupClientList(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    return readList(
        p,
        [&](ParameterView& v) {
            const uint64_t cid = v.getUInt64("cid");
            // A lambda without a declared return type has to return one type throughout, so the
            // error is converted to uint32_t explicitly.
            if (v.error()) return uint32_t{v.error()};
            const uint64_t dbid = v.getUInt64("cldbid");
            if (v.error()) return uint32_t{v.error()};
            const uint64_t cgid = v.getUInt64("cgid");
            if (v.error()) return uint32_t{v.error()};
            if (ui.onChannelGroupClientListEvent) ui.onChannelGroupClientListEvent(m_handlerID, cid, dbid, cgid);
            return cverr::ok;
        },
        [&] { if (ui.onChannelGroupClientListFinishedEvent) ui.onChannelGroupClientListFinishedEvent(m_handlerID); },
        true);
}

// Has no finishing callback; a listener only sees the single entries. An empty command is an
// error.
uint32_t ServerConnectionHandler::onServerGroupsByClientId(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    return readList(
        p,
        [&](ParameterView& v) {
            const std::string name = v.getString("name");
            if (v.error()) return uint32_t{v.error()};
            const uint64_t sgid = v.getUInt64("sgid");
            if (v.error()) return uint32_t{v.error()};
            const uint64_t dbid = v.getUInt64("cldbid");
            if (v.error()) return uint32_t{v.error()};
            // The name's pointer is good only during the call, as the string ends with this item.
            // The same holds for the texts of the other lists.
            if (ui.onServerGroupsByClientIDEvent) ui.onServerGroupsByClientIDEvent(m_handlerID, name.c_str(), sgid, dbid);
            return cverr::ok;
        },
        {}, false);
}

// Reports the permissions as pairs of id and value, without the negated and skip flags that the
// owner lists carry.
uint32_t ServerConnectionHandler::onClientNeededPermissions(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    return readList(
        p,
        [&](ParameterView& v) {
            const uint32_t id = v.getUInt32("permid");
            if (v.error()) return uint32_t{v.error()};
            const int32_t value = v.getInt32("permvalue");
            if (v.error()) return uint32_t{v.error()};
            if (ui.onClientNeededPermissionsEvent) ui.onClientNeededPermissionsEvent(m_handlerID, id, value);
            return cverr::ok;
        },
        [&] {
            if (ui.onClientNeededPermissionsFinishedEvent) ui.onClientNeededPermissionsFinishedEvent(m_handlerID);
        },
        false);
}

namespace {
using GroupClientSlot = void (*)(cv3_scHandlerID, uint16_t, const char*, const char*, uint64_t, uint16_t, const char*,
                                 const char*);

// Clients added to or removed from a server group, each reported to `slot` with the invoker.
uint32_t readGroupClients(ParameterParser& p, cv3_scHandlerID handler, const ServerConnectionHandler::InvokerData& invoker,
                          GroupClientSlot slot) {
    // The invoker is the same for all items, so the caller reads it once from the command and
    // passes it in. There is no finishing callback.
    return readList(
        p,
        [&](ParameterView& v) {
            const uint64_t sgid = v.getUInt64("sgid");
            if (v.error()) return uint32_t{v.error()};
            const uint16_t clid = v.getUInt16("clid");
            if (v.error()) return uint32_t{v.error()};
            const std::string name = v.getString("name");
            if (v.error()) return uint32_t{v.error()};
            const std::string uid = v.getString("cluid");
            if (v.error()) return uint32_t{v.error()};
            if (slot)
                slot(handler, clid, name.c_str(), uid.c_str(), sgid, invoker.invokerID, invoker.name.c_str(),
                     invoker.uniqueID.c_str());
            return cverr::ok;
        },
        {}, false);
}
}  // namespace

uint32_t ServerConnectionHandler::onServerGroupClientAdded(ParameterParser& p) {
    InvokerData invoker;
    // The invoker has to be read first: on an error nothing has been reported yet.
    if (uint32_t rc = readInvokerData(p, invoker)) return rc;
    return readGroupClients(p, m_handlerID, invoker, m_context.uiRare->onServerGroupClientAddedEvent);
}

// Follows the same path as the added clients; only the callback differs, so a change to
// readGroupClients affects both notifications.
uint32_t ServerConnectionHandler::onServerGroupClientDeleted(ParameterParser& p) {
    InvokerData invoker;
    if (uint32_t rc = readInvokerData(p, invoker)) return rc;
    return readGroupClients(p, m_handlerID, invoker, m_context.uiRare->onServerGroupClientDeletedEvent);
}

uint32_t ServerConnectionHandler::onServerGroupPermList(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    // Server groups have to give each permission as "permid"; an entry that has only a name ends
    // the list with an error.
    return readOwnerPermList(p, m_handlerID, "sgid", false, ui.onServerGroupPermListEvent, ui.onServerGroupPermListFinishedEvent);
}

uint32_t ServerConnectionHandler::onChannelGroupPermList(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    // Channel groups may also give a permission by name, which then arrives at the listener with
    // id 0.
    return readOwnerPermList(p, m_handlerID, "cgid", true, ui.onChannelGroupPermListEvent, ui.onChannelGroupPermListFinishedEvent);
}

uint32_t ServerConnectionHandler::onChannelPermList(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    // As for server groups, the id is required here and a name is not accepted in its place.
    return readOwnerPermList(p, m_handlerID, "cid", false, ui.onChannelPermListEvent, ui.onChannelPermListFinishedEvent);
}

uint32_t ServerConnectionHandler::onClientPermList(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    // The owner is the client's database id, not the id it has while connected. Permissions given
    // by name are accepted.
    return readOwnerPermList(p, m_handlerID, "cldbid", true, ui.onClientPermListEvent, ui.onClientPermListFinishedEvent);
}

// Two ids name the owner here, a channel and a client, while readOwnerPermList handles one. So the
// list is read directly with both as common keys.
uint32_t ServerConnectionHandler::onChannelClientPermList(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    // Filled by the common reader and then used by the entry reader and the finishing callback,
    // which all refer to these two variables.
    uint64_t cid = 0;
    uint64_t dbid = 0;
    return readListWithCommonKeys(
        p,
        [&](ParameterView& v) {
            cid = v.getUInt64("cid");
            if (v.error()) return uint32_t{v.error()};
            dbid = v.getUInt64("cldbid");
            return uint32_t{v.error()};
        },
        [&](ParameterView& v) {
            PermEntry e;
            // The name form is not accepted here, so each entry needs its "permid".
            if (uint32_t rc = readPerm(v, false, e)) return rc;
            if (ui.onChannelClientPermListEvent)
                ui.onChannelClientPermListEvent(m_handlerID, cid, dbid, e.id, e.value, e.negated, e.skip);
            return cverr::ok;
        },
        [&] {
            if (ui.onChannelClientPermListFinishedEvent) ui.onChannelClientPermListFinishedEvent(m_handlerID, cid, dbid);
        });
}

// The group id stands once in the first item and applies to all the clients that follow. A group
// without clients sends just that id and returns ok without a report.
uint32_t ServerConnectionHandler::onServerGroupClientList(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    uint64_t sgid = 0;
    return readListWithCommonKeys(
        p,
        [&](ParameterView& v) {
            sgid = v.getUInt64("sgid");
            return uint32_t{v.error()};
        },
        [&](ParameterView& v) {
            const uint64_t dbid = v.getUInt64("cldbid");
            if (v.error()) return uint32_t{v.error()};
            std::string nickname;
            std::string uid;
            // The nickname decides whether the names were sent. Without it the unique identifier
            // is not looked for either, and both reach the listener as empty strings.
            if (v.hasParam("client_nickname")) {
                nickname = v.getString("client_nickname");
                uid = v.getString("client_unique_identifier");
                if (v.error()) return uint32_t{v.error()};
            }
            if (ui.onServerGroupClientList) ui.onServerGroupClientList(m_handlerID, sgid, dbid, nickname.c_str(), uid.c_str());
            return cverr::ok;
        },
        {});
}

uint32_t ServerConnectionHandler::onPermOverview(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    std::string returnCode;
    // Optional, and read from the whole command before its items are walked. Each entry is
    // reported with it; the finishing callback does not receive it.
    if (p.hasParam("return_code")) returnCode = p.getString("return_code");
    uint64_t dbid = 0;
    uint64_t cid = 0;
    return readListWithCommonKeys(
        p,
        [&](ParameterView& v) {
            // The client and channel ids stand once at the start of the list and are repeated in
            // the report of each entry.
            dbid = v.getUInt64("cldbid");
            if (v.error()) return uint32_t{v.error()};
            cid = v.getUInt64("cid");
            return uint32_t{v.error()};
        },
        [&](ParameterView& v) {
            const int32_t t = v.getInt32("t");
            if (v.error()) return uint32_t{v.error()};
            const uint64_t id1 = v.getUInt64("id1");
            if (v.error()) return uint32_t{v.error()};
            const uint64_t id2 = v.getUInt64("id2");
            if (v.error()) return uint32_t{v.error()};
            // Read as 16 bits, whereas the other permission lists read their ids as 32 bits.
            const uint16_t perm = v.getUInt16("p");
            if (v.error()) return uint32_t{v.error()};
            const int32_t value = v.getInt32("v");
            if (v.error()) return uint32_t{v.error()};
            const bool negated = v.getBool("n");
            if (v.error()) return uint32_t{v.error()};
            const bool skip = v.getBool("s");
            if (v.error()) return uint32_t{v.error()};
            if (ui.onPermOverviewEvent)
                ui.onPermOverviewEvent(m_handlerID, dbid, cid, t, id1, id2, perm, value, negated, skip,
                                       returnCode.c_str());
            return cverr::ok;
        },
        [&] { if (ui.onPermOverviewFinishedEvent) ui.onPermOverviewFinishedEvent(m_handlerID); });
}

// The list has two parts told apart by position alone: first a fixed number of group ends, then
// the permissions. The permissions carry no id of their own; it follows from their place in the
// list.
uint32_t ServerConnectionHandler::onPermissionList(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    // Has to match the number of group ends the server sends. One off, and either a permission
    // would be read as a group end or the reverse, and the key lookup would fail.
    constexpr size_t kGroupEnds = 26;
    MultiParamData items(p);
    size_t index = 0;
    uint32_t number = 0;
    while (auto item = items.next()) {
        // The index is compared before it is raised, so items 0 to 25 are group ends and item 26
        // is the first permission.
        if (index++ < kGroupEnds) {
            const uint32_t end = item->getUInt32("group_id_end");
            if (item->error()) return item->error();
            if (ui.onPermissionListGroupEndIDEvent) ui.onPermissionListGroupEndIDEvent(m_handlerID, end);
            continue;
        }
        const std::string name = item->getString("permname");
        if (item->error()) return item->error();
        const std::string description = item->getString("permdesc");
        if (item->error()) return item->error();
        // Ids start at 1 in the order of the list. Counting comes before the listener test so that
        // the number follows the position in every case.
        ++number;
        if (!ui.onPermissionListEvent) continue;
        ui.onPermissionListEvent(m_handlerID, number, name.c_str(), description.c_str());
        // The derived name drops the first two characters, so at least one has to remain. The
        // permission itself has already been reported when this error is returned.
        if (name.size() < 3) return cverr::invalid_parameter_size;
        // Every permission has a derived one that says which power is needed to grant it.
        const std::string derived = "i_needed_modify_power_" + name.substr(2);
        // The derived id is the same number with bit 15 set. A fifth permission "b_abc" is
        // reported as 5, then as 32773 with the name "i_needed_modify_power_abc".
        ui.onPermissionListEvent(m_handlerID, number | 0x8000u, derived.c_str(), "");
    }
    // Exactly 26 items mean that no permission followed the group ends, which counts as a missing
    // parameter even though those ends were already reported.
    if (index <= kGroupEnds) return cverr::parameter_not_found;
    if (ui.onPermissionListFinishedEvent) ui.onPermissionListFinishedEvent(m_handlerID);
    return cverr::ok;
}

// The handler lock is held for the whole list, callbacks included, so the channel found for an
// item cannot be removed by another thread that takes this lock before the flags are stored.
uint32_t ServerConnectionHandler::onChannelPermHints(ParameterParser& p) {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    // Without a tree there is nothing to attach the hints to, so the command is taken as handled.
    if (treeMissing("notifychannelpermhints")) return cverr::ok;
    MultiParamData items(p);
    bool any = false;
    while (auto item = items.next()) {
        any = true;
        const uint64_t cid = item->getUInt64("cid");
        if (item->error()) return item->error();
        const int32_t flags = item->getInt32("flags");
        if (item->error()) return item->error();
        Channel* channel = m_pChanClients ? m_pChanClients->findChannel(cid) : nullptr;
        // An unknown channel costs only its own item; the rest of the list is still applied. The
        // item counts as present all the same, so a list of nothing but unknown channels returns
        // ok.
        if (!channel) {
            log("Permission hints for unknown channel " + std::to_string(cid) + " skipped", LogLevel_ERROR);
            continue;
        }
        (void)channel->variables().setVariableAsInt(prop::CHANNEL_PERMISSION_HINTS, flags);
        // Called after the flags are stored, so a listener that reads the channel's variable finds
        // the new value.
        if (m_context.uiRare->onChannelPermissionHintsEvent)
            m_context.uiRare->onChannelPermissionHintsEvent(m_handlerID, cid, flags);
    }
    return any ? cverr::ok : cverr::parameter_not_found;
}

// The counterpart for clients, with the same lock and status rules. Items handled before a
// malformed one keep their new hints, since nothing is rolled back.
uint32_t ServerConnectionHandler::onClientPermHints(ParameterParser& p) {
    Lock handler(m_handlerLock);
    if (m_connectStatus < STATUS_CONNECTION_ESTABLISHING) return cverr::not_connected;
    if (treeMissing("notifyclientpermhints")) return cverr::ok;
    MultiParamData items(p);
    bool any = false;
    while (auto item = items.next()) {
        any = true;
        // This is the 16-bit id of a connected client, by which the tree is searched, not its
        // database id.
        const uint16_t clid = item->getUInt16("clid");
        if (item->error()) return item->error();
        const int32_t flags = item->getInt32("flags");
        if (item->error()) return item->error();
        Client* client = m_pChanClients ? m_pChanClients->findClient(clid) : nullptr;
        // The client may be missing from the tree; its item is logged and skipped without failing
        // the others.
        if (!client) {
            log("Permission hints for unknown client " + std::to_string(clid) + " skipped", LogLevel_ERROR);
            continue;
        }
        (void)client->variables().setVariableAsInt(prop::CLIENT_PERMISSION_HINTS, flags);
        if (m_context.uiRare->onClientPermissionHintsEvent)
            m_context.uiRare->onClientPermissionHintsEvent(m_handlerID, clid, flags);
    }
    // Only a command without any item is an error.
    return any ? cverr::ok : cverr::parameter_not_found;
}
