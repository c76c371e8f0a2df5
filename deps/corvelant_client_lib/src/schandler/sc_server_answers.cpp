// Database, moderation, message and token notifications: answers to the client's requests and a
// few announcements of the server, each read and handed to one callback; only the notice of a
// muted client leaving changes state.
#include <optional>

#include "chanclients/parameter_parser.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {
// The reads of one item in order; the first failure is kept and later reads are skipped.
class Reader {
public:
    explicit Reader(ParameterView& view) : m_view(view) {}
    uint32_t error() const { return m_error; }

    std::string text(std::string_view key) {
        if (m_error) return {};
        std::string value = m_view.getString(key);
        m_error = m_view.error();
        return value;
    }
    uint64_t u64(std::string_view key) { return number(key, &ParameterView::getUInt64); }
    uint16_t u16(std::string_view key) { return number(key, &ParameterView::getUInt16); }
    int32_t i32(std::string_view key) { return number(key, &ParameterView::getInt32); }
    // An optional key: absent gives none and is no failure.
    std::optional<std::string> optionalText(std::string_view key) {
        if (m_error || !m_view.hasParam(key)) return std::nullopt;
        return text(key);
    }
    std::optional<uint64_t> optionalU64(std::string_view key) {
        if (m_error || !m_view.hasParam(key)) return std::nullopt;
        return u64(key);
    }

private:
    template <typename T>
    T number(std::string_view key, T (ParameterView::*read)(std::string_view)) {
        if (m_error) return T{};
        T value = (m_view.*read)(key);
        m_error = m_view.error();
        return value;
    }
    ParameterView& m_view;
    uint32_t m_error = 0;
};

const char* orNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// A plain decimal of up to 64 bits; anything else (empty, other characters, too large) is 0.
uint64_t decimalOrZero(const std::string& text) {
    if (text.empty()) return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// Items of a list in order; a command without items is 1539.
template <typename Item>
uint32_t eachItem(ParameterParser& p, Item readItem) {
    MultiParamData items(p);
    bool any = false;
    while (auto item = items.next()) {
        any = true;
        if (uint32_t rc = readItem(*item)) return rc;
    }
    return any ? cverr::ok : cverr::parameter_not_found;
}

// A client's unique id, database id and name, asked for by either id: the answer is the same.
uint32_t reportClientName(ParameterParser& p, cv3_scHandlerID handler,
                          decltype(ClientUIFunctionsRare::onClientNamefromUIDEvent) slot) {
    Reader r(p);
    const std::string uid = r.text("cluid");
    const uint64_t dbid = r.u64("cldbid");
    const std::string name = r.text("name");
    if (r.error()) return r.error();
    if (slot) slot(handler, uid.c_str(), dbid, name.c_str());
    return cverr::ok;
}
}  // namespace

uint32_t ServerConnectionHandler::onClientDbIdFromUid(ParameterParser& p) {
    Lock handler(m_handlerLock);
    Reader r(p);
    const std::string uid = r.text("cluid");
    const uint64_t dbid = r.u64("cldbid");
    if (r.error()) return r.error();
    if (m_context.uiRare->onClientDBIDfromUIDEvent) m_context.uiRare->onClientDBIDfromUIDEvent(m_handlerID, uid.c_str(), dbid);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onClientNameFromUid(ParameterParser& p) {
    Lock handler(m_handlerLock);
    return reportClientName(p, m_handlerID, m_context.uiRare->onClientNamefromUIDEvent);
}

uint32_t ServerConnectionHandler::onClientNameFromDbId(ParameterParser& p) {
    Lock handler(m_handlerLock);
    return reportClientName(p, m_handlerID, m_context.uiRare->onClientNamefromDBIDEvent);
}

uint32_t ServerConnectionHandler::onClientUidFromClid(ParameterParser& p) {
    Lock handler(m_handlerLock);
    Reader r(p);
    const uint16_t clid = r.u16("clid");
    const std::string uid = r.text("cluid");
    const std::string nickname = r.optionalText("nickname").value_or("");
    if (r.error()) return r.error();
    if (m_context.uiRare->onClientUIDfromClientIDEvent)
        m_context.uiRare->onClientUIDfromClientIDEvent(m_handlerID, clid, uid.c_str(), nickname.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onServerQueryLoginPassword(ParameterParser& p) {
    Lock handler(m_handlerLock);
    Reader r(p);
    const std::string password = r.text("client_login_password");
    if (r.error()) return r.error();
    if (m_context.uiRare->onClientServerQueryLoginPasswordEvent)
        m_context.uiRare->onClientServerQueryLoginPasswordEvent(m_handlerID, password.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onTokenAdd(ParameterParser& p) {
    Lock handler(m_handlerLock);
    Reader r(p);
    const std::string token = r.text("token");
    if (r.error()) return r.error();
    if (m_context.uiRare->onTokenAddEvent) m_context.uiRare->onTokenAddEvent(m_handlerID, token.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onMessage(ParameterParser& p) {
    Reader r(p);
    const uint64_t id = r.u64("msgid");
    const std::string uid = r.text("cluid");
    const std::string subject = r.text("subject");
    const std::string message = r.text("message");
    const uint64_t timestamp = r.u64("timestamp");
    if (r.error()) return r.error();
    if (m_context.uiRare->onMessageEvent)
        m_context.uiRare->onMessageEvent(m_handlerID, id, uid.c_str(), subject.c_str(), message.c_str(), timestamp);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onPluginCmd(ParameterParser& p) {
    Reader r(p);
    const std::string name = r.text("name");
    const std::string data = r.text("data");
    if (r.error()) return r.error();
    InvokerData invoker;
    if (p.hasParam("invokerid")) {
        if (uint32_t rc = readInvokerData(p, invoker)) return rc;
    }
    if (m_context.uiRare->onPluginCmdEvent)
        m_context.uiRare->onPluginCmdEvent(m_handlerID, name.c_str(), data.c_str(), invoker.invokerID,
                                           invoker.name.c_str(), invoker.uniqueID.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onRd(ParameterParser& p) {
    Lock handler(m_handlerLock);
    Reader r(p);
    const std::string message = r.text("msg");
    if (r.error()) return r.error();
    if (m_context.uiRare->onRdEvent) m_context.uiRare->onRdEvent(m_handlerID, 2, message.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onTextMessage(ParameterParser& p) {
    Lock handler(m_handlerLock);
    Reader r(p);
    const uint16_t mode = r.u16("targetmode");
    const std::string message = r.text("msg");
    const uint16_t target = mode == 1 ? r.u16("target") : 0;
    if (r.error()) return r.error();
    InvokerData invoker;
    if (uint32_t rc = readInvokerData(p, invoker)) return rc;
    if (m_context.ui->onTextMessageEvent)
        m_context.ui->onTextMessageEvent(m_handlerID, mode, target, invoker.invokerID, invoker.name.c_str(),
                                         invoker.uniqueID.c_str(), message.c_str());
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onMutedClientDisconnected(ParameterParser& p) {
    Lock handler(m_handlerLock);
    const uint16_t clid = p.getUInt16("clid");
    if (p.error()) return p.error();
    m_mutedClients.erase(clid);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onClientDbList(ParameterParser& p) {
    Lock handler(m_handlerLock);
    const auto& ui = *m_context.uiRare;
    uint32_t rc = eachItem(p, [&](ParameterView& v) {
        Reader r(v);
        const uint64_t dbid = r.u64("cldbid");
        const std::string uid = r.text("client_unique_identifier");
        const std::string nickname = r.text("client_nickname");
        const uint64_t created = r.u64("client_created");
        const uint64_t last = r.u64("client_lastconnected");
        const uint64_t total = r.u64("client_totalconnections");
        const std::string description = r.text("client_description");
        const std::string ip = r.optionalText("client_lastip").value_or("");
        if (r.error()) return r.error();
        if (ui.onClientDBListEvent)
            ui.onClientDBListEvent(m_handlerID, dbid, uid.c_str(), nickname.c_str(), created, last, total,
                                   description.c_str(), ip.c_str());
        return uint32_t{0};
    });
    if (rc) return rc;
    if (ui.onClientDBListFinishedEvent) ui.onClientDBListFinishedEvent(m_handlerID);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onClientDbFind(ParameterParser& p) {
    Lock handler(m_handlerLock);
    const auto& ui = *m_context.uiRare;
    uint32_t rc = eachItem(p, [&](ParameterView& v) {
        Reader r(v);
        const uint64_t dbid = r.u64("cldbid");
        const std::string uid = r.text("client_unique_identifier");
        const std::string nickname = r.text("client_nickname");
        const uint64_t last = r.u64("client_lastconnected");
        const uint64_t total = r.u64("client_totalconnections");
        const std::string ip = r.optionalText("client_lastip").value_or("");
        if (r.error()) return r.error();
        if (ui.onClientDBFindEvent)
            ui.onClientDBFindEvent(m_handlerID, dbid, uid.c_str(), nickname.c_str(), last, total, ip.c_str());
        return uint32_t{0};
    });
    if (rc) return rc;
    if (ui.onClientDBFindFinishedEvent) ui.onClientDBFindFinishedEvent(m_handlerID);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onBanList(ParameterParser& p) {
    Lock handler(m_handlerLock);
    const auto& ui = *m_context.uiRare;
    return eachItem(p, [&](ParameterView& v) {
        Reader r(v);
        const uint64_t banId = r.u64("banid");
        const auto ip = r.optionalText("ip");
        const auto name = r.optionalText("name");
        const auto uid = r.optionalText("uid");
        const auto accountId = r.optionalText("mycvid");
        const std::string lastNickname = r.optionalText("lastnickname").value_or("");
        const uint64_t created = r.u64("created");
        const uint64_t duration = r.optionalU64("duration").value_or(0);
        const std::string invokerName = r.text("invokername");
        const uint64_t invokerDbId = r.u64("invokercldbid");
        const std::string invokerUid = r.text("invokeruid");
        const std::string reason = r.text("reason");
        const int32_t enforcements = r.i32("enforcements");
        if (r.error()) return r.error();
        if (ui.onBanListEvent)
            ui.onBanListEvent(m_handlerID, banId, orNull(ip), orNull(name), orNull(uid), orNull(accountId), created,
                              duration, invokerName.c_str(), invokerDbId, invokerUid.c_str(), reason.c_str(),
                              enforcements, lastNickname.c_str());
        return uint32_t{0};
    });
}

uint32_t ServerConnectionHandler::onComplainList(ParameterParser& p) {
    Lock handler(m_handlerLock);
    const auto& ui = *m_context.uiRare;
    return eachItem(p, [&](ParameterView& v) {
        Reader r(v);
        const uint64_t target = r.u64("tcldbid");
        const std::string targetName = r.text("tname");
        const uint64_t from = r.u64("fcldbid");
        const std::string fromName = r.text("fname");
        const std::string message = r.text("message");
        const uint64_t timestamp = r.u64("timestamp");
        if (r.error()) return r.error();
        if (ui.onComplainListEvent)
            ui.onComplainListEvent(m_handlerID, target, targetName.c_str(), from, fromName.c_str(), message.c_str(),
                                   timestamp);
        return uint32_t{0};
    });
}

uint32_t ServerConnectionHandler::onServerTempPasswordList(ParameterParser& p) {
    Lock handler(m_handlerLock);
    const auto& ui = *m_context.uiRare;
    return eachItem(p, [&](ParameterView& v) {
        Reader r(v);
        const std::string nickname = r.text("nickname");
        const std::string uid = r.text("uid");
        const std::string description = r.text("desc");
        const std::string password = r.text("pw_clear");
        const uint64_t start = r.u64("start");
        const uint64_t end = r.u64("end");
        const uint64_t channel = r.u64("tcid");
        const std::string channelPassword = r.text("tcpw");
        if (r.error()) return r.error();
        if (ui.onServerTempPasswordListEvent)
            ui.onServerTempPasswordListEvent(m_handlerID, nickname.c_str(), uid.c_str(), description.c_str(),
                                             password.c_str(), start, end, channel, channelPassword.c_str());
        return uint32_t{0};
    });
}

uint32_t ServerConnectionHandler::onTokenList(ParameterParser& p) {
    Lock handler(m_handlerLock);
    const auto& ui = *m_context.uiRare;
    uint32_t rc = eachItem(p, [&](ParameterView& v) {
        Reader r(v);
        const std::string token = r.text("token");
        const uint16_t type = r.u16("token_type");
        const uint64_t id1 = r.u64("token_id1");
        const uint64_t id2 = r.u64("token_id2");
        const uint64_t created = decimalOrZero(r.text("token_created"));
        const std::string description = r.text("token_description");
        if (r.error()) return r.error();
        if (ui.onPrivilegeKeyListEvent)
            ui.onPrivilegeKeyListEvent(m_handlerID, token.c_str(), type, id1, id2, created, description.c_str());
        return uint32_t{0};
    });
    if (rc) return rc;
    if (ui.onPrivilegeKeyListFinishedEvent) ui.onPrivilegeKeyListFinishedEvent(m_handlerID);
    return cverr::ok;
}

uint32_t ServerConnectionHandler::onMessageList(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    return eachItem(p, [&](ParameterView& v) {
        Reader r(v);
        const uint64_t id = r.u64("msgid");
        const std::string uid = r.text("cluid");
        const std::string subject = r.text("subject");
        const uint64_t timestamp = r.u64("timestamp");
        const int32_t read = r.i32("flag_read");
        if (r.error()) return r.error();
        if (ui.onMessageListEvent) ui.onMessageListEvent(m_handlerID, id, uid.c_str(), subject.c_str(), timestamp, read);
        return uint32_t{0};
    });
}

uint32_t ServerConnectionHandler::onServerLog(ParameterParser& p) {
    const auto& ui = *m_context.uiRare;
    uint64_t lastPos = 0;
    uint64_t fileSize = 0;
    bool first = true;
    uint32_t rc = eachItem(p, [&](ParameterView& v) {
        Reader r(v);
        if (first) {
            lastPos = r.u64("last_pos");
            fileSize = r.u64("file_size");
            first = false;
        }
        if (r.error()) return r.error();
        // Each line is looked up from the start of its item.
        ParameterView fresh(v.begin(), v.paramCount(), v.itemCount());
        Reader lineReader(fresh);
        const std::string text = lineReader.text("l");
        if (lineReader.error()) return lineReader.error();
        if (ui.onServerLogEvent) ui.onServerLogEvent(m_handlerID, text.c_str());
        return uint32_t{0};
    });
    if (rc) return rc;
    if (ui.onServerLogFinishedEvent) ui.onServerLogFinishedEvent(m_handlerID, lastPos, fileSize);
    return cverr::ok;
}
