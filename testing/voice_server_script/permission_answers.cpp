// The script's groups, group permissions, permission catalogue and privilege keys.
#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"
#include "voice_server_script/voice_server_script.h"

namespace voice_script {

namespace {

constexpr size_t kGroupEnds = 26;

struct Group {
    uint64_t id;
    const char* name;
};
constexpr Group kServerGroups[] = {{6, "Server Admin"}, {8, "Guest"}};
constexpr Group kChannelGroups[] = {{5, "Channel Admin"}, {8, "Guest"}};

std::string groupList(const char* command, const char* idKey, const Group* groups, size_t count) {
    CommandBuilder list(command);
    for (size_t i = 0; i < count; ++i) {
        if (i) list.newItem();
        list.addParamU64(idKey, groups[i].id);
        list.addParam("name", groups[i].name);
        list.addParamU32("type", 1);
        list.addParamU32("iconid", 0);
        list.addParamU32("savedb", 1);
        list.addParamU32("sortid", 0);
        list.addParamU32("namemode", 0);
        list.addParamU32("n_modifyp", 75);
        list.addParamU32("n_member_addp", 50);
        list.addParamU32("n_member_removep", 50);
    }
    return list.toString();
}

std::string echo(const std::string& code, uint32_t error = 0) {
    CommandBuilder answer("error");
    answer.addParamU32("id", error);
    answer.addParam("msg", error ? "invalid" : "ok");
    answer.addParam("return_code", code);
    return answer.toString();
}

}  // namespace

void ServerScript::setCatalogueSize(size_t size) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_catalogueSize = size;
}

void ServerScript::setPermissionNames(std::vector<std::string> names) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_permissionNames = std::move(names);
}

void ServerScript::setNeededPermissions(std::vector<std::pair<uint32_t, int32_t>> values) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_neededPermissions = std::move(values);
}

std::optional<std::string> ServerScript::neededPermissions() const {
    if (m_neededPermissions.empty()) return std::nullopt;
    CommandBuilder needed("notifyclientneededpermissions");
    for (size_t i = 0; i < m_neededPermissions.size(); ++i) {
        if (i) needed.newItem();
        needed.addParamU32("permid", m_neededPermissions[i].first);
        needed.addParam("permvalue", std::to_string(m_neededPermissions[i].second));
    }
    return needed.toString();
}

void ServerScript::holdTokenLists(bool hold) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_holdTokens = hold;
}

std::vector<std::pair<ServerScript::SessionId, std::string>> ServerScript::releaseTokenLists() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_holdTokens = false;
    std::vector<std::pair<SessionId, std::string>> out;
    out.swap(m_heldTokens);
    return out;
}

size_t ServerScript::commandCount(const std::string& name) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_commandCounts.find(name);
    return found == m_commandCounts.end() ? 0 : found->second;
}

bool ServerScript::permissionAnswers(SessionId session, ParameterParser& p, std::string_view name,
                                     const std::string& code, std::vector<std::string>& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_commandCounts[std::string(name)];
    if (m_serverGroupPermissions.empty()) {
        m_serverGroupPermissions[6] = {{1, {75, false, false}}, {2, {1, false, true}}};
        m_serverGroupPermissions[8] = {{1, {10, false, false}}};
    }
    if (name == "servergrouplist") {
        out.push_back(groupList("notifyservergrouplist", "sgid", kServerGroups, std::size(kServerGroups)));
    } else if (name == "channelgrouplist") {
        out.push_back(groupList("notifychannelgrouplist", "cgid", kChannelGroups, std::size(kChannelGroups)));
    } else if (name == "servergrouppermlist") {
        const uint64_t group = p.getUInt64("sgid");
        const auto found = m_serverGroupPermissions.find(group);
        if (p.error() || found == m_serverGroupPermissions.end()) {
            if (!code.empty()) out.push_back(echo(code, 2560));
            return true;
        }
        CommandBuilder list("notifyservergrouppermlist");
        list.addParamU64("sgid", group);
        bool first = true;
        for (const auto& [permission, value] : found->second) {
            if (!first) list.newItem();
            first = false;
            list.addParamU32("permid", permission);
            list.addParamU32("permvalue", static_cast<uint32_t>(value.value));
            list.addParamU32("permnegated", value.negated ? 1 : 0);
            list.addParamU32("permskip", value.skip ? 1 : 0);
        }
        if (!found->second.empty()) out.push_back(list.toString());
    } else if (name == "servergroupaddperm" || name == "servergroupdelperm") {
        const bool add = name == "servergroupaddperm";
        const uint64_t group = p.getUInt64("sgid");
        if (p.error()) return false;
        auto& permissions = m_serverGroupPermissions[group];
        MultiParamData items(p);
        while (auto item = items.next()) {
            if (!item->hasParam("permid")) continue;
            const uint32_t permission = item->getUInt32("permid");
            if (!add) {
                permissions.erase(permission);
                continue;
            }
            PermissionValue value;
            value.value = item->getInt32("permvalue");
            if (item->hasParam("permnegated")) value.negated = item->getBool("permnegated");
            if (item->hasParam("permskip")) value.skip = item->getBool("permskip");
            if (item->error() == 0) permissions[permission] = value;
        }
    } else if (name == "permissionlist") {
        CommandBuilder list("notifypermissionlist");
        for (size_t i = 0; i < kGroupEnds; ++i) {
            if (i) list.newItem();
            list.addParamU32("group_id_end", static_cast<uint32_t>((i + 1) * 10));
        }
        for (size_t i = 0; i < m_catalogueSize; ++i) {
            list.newItem();
            list.addParam("permname",
                          i < m_permissionNames.size() ? m_permissionNames[i] : "i_permission_" + std::to_string(i + 1));
            list.addParam("permdesc", "Permission " + std::to_string(i + 1) + ": a:b\\c");
        }
        out.push_back(list.toString());
    } else if (name == "tokenlist") {
        CommandBuilder list("notifytokenlist");
        list.addParam("token", "key-one");
        list.addParamU32("token_type", 0);
        list.addParamU64("token_id1", 6);
        list.addParamU64("token_id2", 0);
        list.addParam("token_created", "1600000000");
        list.addParam("token_description", "for the admins");
        if (m_holdTokens) {
            m_heldTokens.emplace_back(session, list.toString());
            if (!code.empty()) m_heldTokens.emplace_back(session, echo(code));
            return true;
        }
        out.push_back(list.toString());
    } else {
        return false;
    }
    if (!code.empty()) out.push_back(echo(code));
    return true;
}

}  // namespace voice_script
