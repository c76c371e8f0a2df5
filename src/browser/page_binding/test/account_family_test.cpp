// The Account family: each forwarder against a recording glue, the defaults with every part absent,
// the sync glue's answers over the engine's fakes, and the server-push operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "binding_test_support.h"

namespace binding_test {
namespace {

using ui::GlueReply;
using ui::PropertyMap;
using ui::string;
using ui::uint32;
using ui::uint64;
using ui::vector;

// A compact text of a reply's values (from index 2 on): numbers, true/false, "text", [..], {k:v}.
template <class Container, class Key>
std::string describe(const CefRefPtr<Container>& c, const Key& key);
std::string describe_list(const CefRefPtr<CefListValue>& list, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < list->GetSize(); ++i) out += (i > from ? "," : "") + describe(list, i);
    return out;
}
std::string describe_dict(const CefRefPtr<CefDictionaryValue>& dict) {
    CefDictionaryValue::KeyList keys;
    dict->GetKeys(keys);
    std::vector<std::string> names;
    for (const auto& k : keys) names.push_back(k.ToString());
    std::sort(names.begin(), names.end());
    std::string out = "{";
    for (const auto& k : names) out += (out.size() > 1 ? "," : "") + k + ":" + describe(dict, CefString(k));
    return out + "}";
}
template <class Container, class Key>
std::string describe(const CefRefPtr<Container>& c, const Key& key) {
    switch (c->GetType(key)) {
        case VTYPE_BOOL: return c->GetBool(key) ? "true" : "false";
        case VTYPE_INT: return std::to_string(c->GetInt(key));
        case VTYPE_DOUBLE: return std::to_string(static_cast<long long>(c->GetDouble(key)));
        case VTYPE_STRING: return "\"" + c->GetString(key).ToString() + "\"";
        case VTYPE_LIST: return "[" + describe_list(c->GetList(key), 0) + "]";
        case VTYPE_DICTIONARY: return describe_dict(c->GetDictionary(key));
        default: return "?";
    }
}

// Every glue part at once: records each call and answers with marker values.
class RecordingGlue : public ui::ItemDefaultsPart,
                            public ui::AccountPart,
                            public ui::IntegrationPart,
                            public ui::BadgesPart,
                            public ui::SyncPart,
                            public ui::ServerPushPart {
public:
    explicit RecordingGlue(std::vector<std::string>* calls) : calls_(calls) {}
    static vector<PropertyMap> records() { return {PropertyMap{{"k", "v"}}}; }

    void account_state(GlueReply<uint32> r) override { note("account_state"), r(7); }
    void login(const string& e, const string& p, GlueReply<uint32, const string&> r) override {
        note("login " + e + " " + p), r(7, "r");
    }
    void create_account(const string& u, const string& e, const string& p, GlueReply<uint32> r) override {
        note("create_account " + u + " " + e + " " + p), r(7);
    }
    void change_password(const string& c, const string& n, GlueReply<uint32, uint32> r) override {
        note("change_password " + c + " " + n), r(3, 20);
    }
    void change_username(const string& p, const string& n, GlueReply<uint32> r) override {
        note("change_username " + p + " " + n), r(7);
    }
    void request_own_mycv_avatar(GlueReply<vector<PropertyMap>> r) override { note("own_avatar"), r(records()); }
    void request_contact_mycv_avatar(const string& id, GlueReply<vector<PropertyMap>> r) override {
        note("contact_avatar " + id), r(records());
    }
    void request_avatar_with_cv_server_client_property(const string& p, GlueReply<vector<PropertyMap>> r) override {
        note("property_avatar " + p), r(records());
    }
    void upload_own_mycv_avatar(const string& p, GlueReply<uint32> r) override { note("upload " + p), r(7); }
    void request_avatar_delete(GlueReply<uint32> r) override { note("avatar_delete"), r(7); }
    void report_avatar(const string& id, const vector<string>& urls) override {
        note("report " + id + " " + std::to_string(urls.size()));
    }
    void password_quality(const string& p, GlueReply<uint32> r) override { note("quality " + p), r(4); }
    void username(GlueReply<string> r) override { note("username"), r("r"); }
    void email(GlueReply<string> r) override { note("email"), r("r"); }
    void account_id(GlueReply<string> r) override { note("account_id"), r("r"); }
    vector<string> permissions() override { return note("permissions"), vector<string>{"perm"}; }
    void logout(GlueReply<uint32> r) override { note("logout"), r(7); }
    void use_backup_key(const string& k, GlueReply<uint32> r) override { note("use_backup_key " + k), r(7); }
    void start_item_fallback(GlueReply<uint32, string> r) override { note("item_fallback"), r(7, "r"); }
    void request_new_backup_key(const string& p, GlueReply<uint32, string> r) override {
        note("new_backup_key " + p), r(7, "r");
    }
    void account_manager_state(GlueReply<uint32> r) override { note("manager_state"), r(7); }
    void stored_backup_key(GlueReply<string> r) override { note("stored_backup_key"), r("r"); }
    void delete_stored_backup_key() override { note("delete_stored_backup_key"); }
    void integrations(GlueReply<vector<PropertyMap>> r) override { note("integrations"), r(records()); }
    void redeem_badge_code(const string& c, GlueReply<uint32> r) override { note("redeem " + c), r(7); }
    void badge_catalogue(GlueReply<vector<PropertyMap>> r) override { note("catalogue"), r(records()); }
    void own_badges(GlueReply<vector<PropertyMap>, vector<string>> r) override { note("own_badges"), r(records(), {"b"}); }
    void badges_of_client(uint64 c, uint32 id, GlueReply<vector<string>> r) override {
        note("badges_of " + std::to_string(c) + " " + std::to_string(id)), r({"b"});
    }
    void active_badges(GlueReply<vector<string>> r) override { note("active_badges"), r({"b"}); }
    void set_active_badges(const vector<string>& ids, GlueReply<uint32> r) override {
        note("set_active " + std::to_string(ids.size())), r(7);
    }
    void bookmarks(GlueReply<uint32, PropertyMap> r) override { note("bookmarks"), r(7, PropertyMap{{"k", "v"}}); }
    void identities(GlueReply<uint32, vector<PropertyMap>> r) override { note("identities"), r(7, records()); }
    void apply_items(const vector<PropertyMap>& a, GlueReply<uint32> r) override {
        note("apply " + std::to_string(a.size())), r(7);
    }
    void sync_enabled(GlueReply<bool> r) override { note("sync_enabled"), r(true); }
    void set_sync_enabled(bool e) override { note(std::string("set_sync ") + (e ? "on" : "off")); }
    void ensure_default_items(const string& n, GlueReply<uint32> r) override { note("defaults " + n), r(7); }
    void send_sync_state(const std::optional<string>& id, const vector<uint64>& c) override {
        note("push " + id.value_or("-") + " " + std::to_string(c.size()));
    }
    void clear_mycv_id(const vector<uint64>& c) override { note("clear " + std::to_string(c.size())); }

private:
    void note(const std::string& call) { calls_->push_back(call); }
    std::vector<std::string>* calls_;
};


class Account : public BindingFixture {
protected:
    // Calls CVClient.`name`; the reply's values as text, or "none" when nothing was answered.
    std::string call(const std::string& name, const std::function<void(CefListValue&)>& fill) {
        const int id = ++next_id_;
        send(page_call("CVClient." + name, [&](CefListValue& l) {
            if (fill) fill(l);
            l.SetInt(l.GetSize(), id);
        }));
        drain();
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == id)
                return describe_list(sent.arguments, 2);
        return "none";
    }
    // The user picked this picture in the file dialog.
    void choose(const std::string& path) { static_cast<ui::CVBindingBrowserUi&>(*binding).appendChosenPaths({path}); }
    void install_glue() {
        auto& parts = binding->accountGlue();
        parts.item_defaults = std::make_unique<RecordingGlue>(&calls);
        parts.sync = std::make_unique<RecordingGlue>(&calls);
        parts.account = std::make_unique<RecordingGlue>(&calls);
        parts.integration = std::make_unique<RecordingGlue>(&calls);
        parts.badges = std::make_unique<RecordingGlue>(&calls);
        parts.server_push = std::make_unique<RecordingGlue>(&calls);
    }
    std::vector<std::string> calls;
    int next_id_ = 200;
};

using Fill = std::function<void(CefListValue&)>;
Fill none() { return {}; }
Fill strings(std::vector<std::string> texts) {
    return [texts](CefListValue& l) {
        for (std::size_t i = 0; i < texts.size(); ++i) l.SetString(i, texts[i]);
    };
}

struct Row {
    const char* name;
    Fill fill;
    const char* absent;    // the answer with the part absent ("none": no answer)
    const char* recorded;  // the glue call
    const char* answered;  // the answer the recording glue gives
};

std::vector<Row> rows() {
    auto one_string_list = [](CefListValue& l) {
        l.SetString(0, "acc");
        auto urls = CefListValue::Create();
        urls->SetString(0, "http://a");
        urls->SetString(1, "http://b");
        l.SetList(1, urls);
    };
    auto ids = [](CefListValue& l) {
        auto list = CefListValue::Create();
        list->SetString(0, "x");
        l.SetList(0, list);
    };
    auto actions = [](CefListValue& l) {
        auto list = CefListValue::Create();
        list->SetDictionary(0, CefDictionaryValue::Create());
        l.SetList(0, list);
    };
    return {
        {"getAccountState", none(), "0", "account_state", "7"},
        {"loginAccount", strings({"e@x", "pw"}), "0,\"\"", "login e@x pw", "7,\"r\""},
        {"createAccount", strings({"u", "e@x", "pw"}), "0", "create_account u e@x pw", "7"},
        {"changePassword", strings({"old", "new"}), "0,0", "change_password old new", "3,20"},
        {"changeUsername", strings({"pw", "name"}), "0", "change_username pw name", "7"},
        {"requestOwnMycvAvatar", none(), "[]", "own_avatar", "[{k:\"v\"}]"},
        {"requestContactAvatar", strings({"acc"}), "[]", "contact_avatar acc", "[{k:\"v\"}]"},
        {"requestAvatarWithCvServerClientProperty", strings({"prop"}), "[]", "property_avatar prop", "[{k:\"v\"}]"},
        {"uploadAvatar", strings({"/tmp/a.png"}), "0", "upload /tmp/a.png", "7"},
        {"deleteAvatar", none(), "0", "avatar_delete", "7"},
        {"report_avatar", one_string_list, "none", "report acc 2", "none"},
        {"validatePassword", strings({"pw"}), "0", "quality pw", "4"},
        {"getAccountUsername", none(), "\"\"", "username", "\"r\""},
        {"getAccountEmail", none(), "\"\"", "email", "\"r\""},
        {"getAccountPermissions", none(), "[]", "permissions", "[\"perm\"]"},
        {"getAccountMycorvelantId", none(), "\"\"", "account_id", "\"r\""},
        {"logoutAccount", none(), "0", "logout", "7"},
        {"useBackupKey", strings({"key"}), "0", "use_backup_key key", "7"},
        {"startItemFallback", none(), "0,\"\"", "item_fallback", "7,\"r\""},
        {"requestNewBackupKey", strings({"pw"}), "0,\"\"", "new_backup_key pw", "7,\"r\""},
        {"setupOfflineAccount", strings({"nick"}), "0", "defaults nick", "7"},
        {"getMycvAccountState", none(), "0", "manager_state", "7"},
        {"requestStoredBackupKey", none(), "\"\"", "stored_backup_key", "\"r\""},
        {"deleteStoredBackupKey", none(), "none", "delete_stored_backup_key", "none"},
        {"getIntegrationInfo", none(), "[]", "integrations", "[{k:\"v\"}]"},
        {"redeemBadgeCode", strings({"code"}), "0", "redeem code", "7"},
        {"getBadgeInfo", none(), "[]", "catalogue", "[{k:\"v\"}]"},
        {"getUserBadges", none(), "[],[]", "own_badges", "[{k:\"v\"}],[\"b\"]"},
        {"getBadgesOfUser", [](CefListValue& l) { l.SetDouble(0, 5); l.SetInt(1, 9); }, "[]", "badges_of 5 9", "[\"b\"]"},
        {"getActiveBadges", none(), "[]", "active_badges", "[\"b\"]"},
        {"setActiveBadges", ids, "1", "set_active 1", "7"},
        {"getBookmarks", none(), "0,{}", "bookmarks", "7,{k:\"v\"}"},
        {"getIdentities", none(), "0,[]", "identities", "7,[{k:\"v\"}]"},
        {"applySyncableItemActions", actions, "0", "apply 1", "7"},
        {"getSyncEnabledState", none(), "false", "sync_enabled", "true"},
        {"setSyncEnabledState", [](CefListValue& l) { l.SetBool(0, true); }, "none", "set_sync on", "none"},
    };
}

TEST_F(Account, EveryFunctionAnswersItsDefaultWithEveryPartAbsent) {
    binding->accountGlue().sync.reset();
    binding->accountGlue().item_defaults.reset();
    choose("/tmp/a.png");
    const auto table = rows();
    ASSERT_EQ(table.size(), 36u);
    for (const auto& row : table) EXPECT_EQ(call(row.name, row.fill), row.absent) << row.name;
    EXPECT_EQ(binding->counters().failed, 0u);
}

TEST_F(Account, EveryFunctionForwardsToItsPart) {
    install_glue();
    choose("/tmp/a.png");
    for (const auto& row : rows()) {
        calls.clear();
        EXPECT_EQ(call(row.name, row.fill), row.answered) << row.name;
        EXPECT_EQ(calls, std::vector<std::string>{row.recorded}) << row.name;
    }
}

TEST_F(Account, AnAvatarUploadTakesOnlyAPictureTheUserChose) {
    install_glue();
    choose("/home/u/picked.png");
    struct Case {
        const char* path;
        const char* answer;
    };
    // Refused with the account's "picture refused" code, before anything reads the file.
    const Case cases[] = {
        {"/home/u/picked.png", "7"},  {"/home/u/.ssh/id_ed25519", "12"}, {"/home/u/picked.png.bak", "12"},
        {"/home/u/../u/picked.png", "12"}, {"picked.png", "12"}, {"", "12"},
    };
    for (const Case& c : cases) {
        calls.clear();
        EXPECT_EQ(call("uploadAvatar", strings({c.path})), c.answer) << c.path;
        const std::vector<std::string> forwarded =
            std::string(c.answer) == "7" ? std::vector<std::string>{std::string("upload ") + c.path}
                                         : std::vector<std::string>{};
        EXPECT_EQ(calls, forwarded) << c.path;
    }
}

TEST_F(Account, AReplyMayComeLaterFromAnotherThread) {
    struct LateAccount : RecordingGlue {
        using RecordingGlue::RecordingGlue;
        void login(const string&, const string&, GlueReply<uint32, const string&> r) override { pending = std::move(r); }
        GlueReply<uint32, const string&> pending;
    };
    auto late = std::make_unique<LateAccount>(&calls);
    auto* glue = late.get();
    binding->accountGlue().account = std::move(late);
    EXPECT_EQ(call("loginAccount", strings({"e", "p"})), "none");
    std::thread([&] { glue->pending(0, "token"); }).join();
    const auto sent = frame->sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(describe_list(sent.back().arguments, 2), "0,\"token\"");
}

TEST_F(Account, TheSyncGlueAnswersFromTheStoredIdentities) {
    struct Case {
        const char* name;
        Fill fill;
        const char* answer;
    } before[] = {
        {"getBookmarks", none(), "0,{bookmarks:[],folders:[]}"},
        {"getIdentities", none(), "0,[]"},
        {"applySyncableItemActions", [](CefListValue& l) { l.SetList(0, CefListValue::Create()); }, "0"},
        {"getSyncEnabledState", none(), "true"},
        {"setSyncEnabledState", [](CefListValue& l) { l.SetBool(0, false); }, "none"},
        {"getSyncEnabledState", none(), "false"},
    };
    for (const auto& c : before) EXPECT_EQ(call(c.name, c.fill), c.answer) << c.name;

    const std::string work = binding->identitySync().add({"", "key@23", "Work", "worker", "", false});
    // A key the library cannot read stays listed, without identifier and at level 0.
    const std::string broken = binding->identitySync().add({"", "bad key", "Broken", "b", "", true});
    ASSERT_FALSE(work.empty());
    ASSERT_FALSE(broken.empty());
    EXPECT_EQ(call("getIdentities", none()),
              "0,[{is_default:false,is_remote:false,name:\"Work\",nickname:\"worker\",phonetic_nicknames:\"\","
              "quality:23,sort_order:\"\",unique_id:\"uid-key\",uuid:\"" + work + "\"},"
              "{is_default:true,is_remote:false,name:\"Broken\",nickname:\"b\",phonetic_nicknames:\"\","
              "quality:0,sort_order:\"\",unique_id:\"\",uuid:\"" + broken + "\"}]");
    // Identities exist: nothing more to make.
    EXPECT_EQ(call("setupOfflineAccount", strings({"nick"})), "0");
}

TEST_F(Account, SetupOfflineAccountAnswersNotPossibleWhenNoIdentityCanBeMade) {
    fakes.voice.set_result("createIdentity", 1);
    EXPECT_EQ(call("setupOfflineAccount", strings({"nick"})), "1796");
}

TEST_F(Account, ServerPushGoesToEveryConnection) {
    install_glue();
    ASSERT_TRUE(binding->addConnection(1));
    ASSERT_TRUE(binding->addConnection(2));
    binding->send_sync_state_to_servers(std::string("acc"));
    binding->send_sync_state_to_servers(std::nullopt);
    binding->clear_mycv_id_on_servers();
    EXPECT_EQ(calls, (std::vector<std::string>{"push acc 2", "push - 2", "clear 2"}));
    binding->accountGlue().server_push.reset();
    binding->clear_mycv_id_on_servers();  // absent: nothing happens
    EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
}  // namespace binding_test
