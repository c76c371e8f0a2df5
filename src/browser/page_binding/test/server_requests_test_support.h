// A connected handler 1 on the fake library (own client 7, channels 5 and 6, client 3) with its
// record, and page calls that return their one reply.
#pragma once

#include <gtest/gtest.h>

#include "connect_test_support.h"

namespace binding_test {

class ServerRequestsFixture : public ConnectFixture {
public:
    ServerRequestsFixture() {
        auto& v = fakes.voice;
        v.add_handler(1, 4);
        v.set_client_id(1, 7);
        v.set_channels(1, {{5, 0, 0, "Lobby"}, {6, 0, 5, "Locked"}});
        v.add_client(1, 7, 5, "Me");
        v.add_client(1, 3, 6, "Bob");
        v.fire_status(1, 2, 0);  // the connection's record
        v.set_status(1, 4);
    }
    // Calls CVClient.`name` (connection id first, then what `fill` appends) and returns its reply.
    CefRefPtr<CefListValue> call(const std::string& name, const std::function<void(CefListValue&)>& fill = {},
                                 double connection = 1) {
        const int id = ++next_id_;
        send(page_call("CVClient." + name, [&](CefListValue& l) {
            l.SetDouble(0, connection);
            if (fill) fill(l);
            l.SetInt(l.GetSize(), id);
        }));
        drain();
        last_id_ = id;
        return reply(id);
    }
    // The one reply to callback `id` (null while none; a second reply fails the test).
    CefRefPtr<CefListValue> reply(int id) const {
        CefRefPtr<CefListValue> found;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == id) {
                EXPECT_FALSE(found) << "a second reply";
                found = sent.arguments;
            }
        return found;
    }
    CefRefPtr<CefListValue> last_reply() const { return reply(last_id_); }
    static int code(const CefRefPtr<CefListValue>& r) { return r ? r->GetInt(2) : -1; }
    // The library calls named `function`, in order.
    std::vector<std::string> calls_of(const std::string& function) const {
        std::vector<std::string> out;
        for (const auto& c : fakes.voice.calls())
            if (c.rfind(function + "(", 0) == 0) out.push_back(c);
        return out;
    }
    // The server's answer to the last request's return code.
    void server_answers(unsigned int error) {
        fakes.voice.answer(1, error, fakes.voice.last_return_code().c_str());
    }

    int next_id_ = 100;
    int last_id_ = 0;
};

// Page argument writers.
inline std::function<void(CefListValue&)> args(std::vector<std::function<void(CefListValue&, std::size_t)>> setters) {
    return [setters](CefListValue& l) {
        for (const auto& set : setters) set(l, l.GetSize());
    };
}
inline std::function<void(CefListValue&, std::size_t)> s(std::string text) {
    return [text](CefListValue& l, std::size_t i) { l.SetString(i, text); };
}
inline std::function<void(CefListValue&, std::size_t)> n(double value) {
    return [value](CefListValue& l, std::size_t i) { l.SetDouble(i, value); };
}
inline std::function<void(CefListValue&, std::size_t)> i(int value) {
    return [value](CefListValue& l, std::size_t at) { l.SetInt(at, value); };
}
inline std::function<void(CefListValue&, std::size_t)> b(bool value) {
    return [value](CefListValue& l, std::size_t i) { l.SetBool(i, value); };
}
inline std::function<void(CefListValue&, std::size_t)> ids(std::vector<int> values) {
    return [values](CefListValue& l, std::size_t i) {
        auto list = CefListValue::Create();
        for (std::size_t k = 0; k < values.size(); ++k) list->SetInt(k, values[k]);
        l.SetList(i, list);
    };
}
inline std::function<void(CefListValue&, std::size_t)> map(std::function<void(CefDictionaryValue&)> fill) {
    return [fill](CefListValue& l, std::size_t i) {
        auto dict = CefDictionaryValue::Create();
        if (fill) fill(*dict);
        l.SetDictionary(i, dict);
    };
}

}  // namespace binding_test
