// The avatar members, the contact avatar replies and the stored contact avatar cache.
#include <fstream>

#include "account_fixture.h"
#include "avatar/avatar_image.h"
#include "cv/mycv/contact_avatar_cache.h"
#include "http/http_peers.h"
#include "image_fixtures.h"
#include "mycorvelant_avatar_common.pb.h"
#include "mycorvelant_user.pb.h"
#include "settings_values/settings_values.h"

namespace com::corvelant::client::ui::mycv_test {
namespace {

namespace proto = ::com::corvelant::mycorvelant::proto;
namespace av = ::com::corvelant::client::ui::avatars;
namespace img = ::cvtest::images;
using Entries = std::vector<PropertyMap>;

// Both lookups are strict: at() throws when the key is missing and std::get throws when the value
// has another type. A map of the wrong shape therefore fails the test instead of comparing as a
// default.
std::pair<std::uint32_t, std::string> entry_of(const PropertyMap& map) {
    return {std::get<std::uint32_t>(map.at("state")), std::get<std::string>(map.at("url"))};
}

// Order and duplicates are kept, because the message holds a repeated list and not a map. Tests
// below depend on this when they send the same state twice for one contact.
proto::AvatarInfo info(const av::Avatar_List& list) {
    proto::AvatarInfo out;
    for (const auto& [state, name] : list) {
        auto* m = out.add_map();
        m->set_state(static_cast<proto::AvatarState>(state));
        m->set_name(name);
    }
    return out;
}

// The id is packed as a KIDKey, so a reader gets it back only by unpacking that same key type.
// Each call appends an item, also for an id that was added before, and an empty list gives an item
// without pairs.
void add_contact(proto::user::RequestContactsAvatarInfoResponse& response, const std::string& id,
                 const av::Avatar_List& list) {
    auto* item = response.add_data();
    proto::user::AvatarRequestID::KIDKey key;
    key.set_id(id);
    item->mutable_id()->mutable_key()->PackFrom(key);
    *item->mutable_info()->mutable_info() = info(list);
}

class Account_Avatars : public Account_Test {
public:
    // The answer may come from another thread, so this blocks until it arrives or the time limit
    // of Awaited has passed. A timeout is recorded as a failure here, so a test that expects an
    // empty list can't pass merely because nobody answered.
    Entries wait_for(const std::function<void(MyCorvelant::Account::Avatars_Answer)>& request) {
        Awaited<Entries> answer;
        request([&](const Entries& e) { answer.put(e); });
        auto got = answer.wait();
        EXPECT_TRUE(got.has_value());
        return got.value_or(Entries{});
    }
    // The substitute text keeps a setting that was never written apart from one that was written
    // as an empty text.
    std::string stored_cache() { return read_settings_json_blob("avatar_cache", "contacts").value_or("<none>"); }
};

// The stored state numbers differ from those the page gets: 2 becomes 1, 3 becomes 2, 1 becomes 3
// and 4 becomes 0. The entries stay in stored order, which is why the expected list reads 1, 2, 3,
// 0.
TEST_F(Account_Avatars, OwnAvatarStatesAreMappedForThePage) {
    cvtest::http::HttpServer server(
        [](const cvtest::http::ReceivedRequest&) { return cvtest::http::Reply::send(cvtest::http::response(200, img::png(8, 8))); });
    proto::AvatarData data;
    *data.mutable_info() = info({{2, server.url("/online.png")},
                                 {3, server.url("/away.png")},
                                 {1, server.url("/dnd.png")},
                                 {4, server.url("/offline.png")}});
    am->avatar = data.SerializeAsString();
    const Entries entries = wait_for([&](auto answer) { account->request_own_mycv_avatar(answer); });
    ASSERT_EQ(entries.size(), 4u);
    const std::uint32_t expected[] = {1, 2, 3, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entry_of(entries[i]).first, expected[i]);
        // With position 0, rfind can match only at the start, so this is a prefix check: the page
        // must get an address of the client's own scheme and not the server's http address.
        EXPECT_EQ(entry_of(entries[i]).second.rfind("cvic://avatar/", 0), 0u) << entry_of(entries[i]).second;
    }
    // Nothing stored, or nothing that parses: an empty list at once.
    for (const std::string& stored : {std::string(), std::string("\xff\xff\xff", 3)}) {
        am->avatar = stored;
        // The list starts with one element so that it ends up empty only if the callback really
        // ran. There is no wait, so the answer has to come before the request returns.
        Entries got{PropertyMap{}};
        account->request_own_mycv_avatar([&](const Entries& e) { got = e; });
        EXPECT_TRUE(got.empty());
    }
}

// The text is a list of "state,address" parts joined by semicolons. Unlike the own avatar above,
// the states come back unchanged: "2" stays 2. One malformed part, even an empty one after a
// trailing semicolon, makes the whole answer empty.
TEST_F(Account_Avatars, ClientPropertyTexts) {
    cvtest::http::HttpServer server(
        [](const cvtest::http::ReceivedRequest&) { return cvtest::http::Reply::send(cvtest::http::response(200, img::png(8, 8))); });
    const std::string url = server.url("/a.png");
    std::string ten_pairs;
    for (int i = 0; i < 10; ++i) ten_pairs += (i ? ";" : "") + std::to_string(i) + ",ftp://x/" + std::to_string(i);
    const struct {
        const char* name;
        std::string text;
        std::vector<std::uint32_t> states;  // of the answer
    } rows[] = {
        {"one part with three fields", "2," + url + ",anything", {2}},
        {"second part starts with a letter", "2," + url + ";x," + url, {}},
        {"beyond 32 bits", "4294967296," + url, {}},
        {"largest state", "4294967295,ftp://x/y", {4294967295u}},
        {"one field", "2", {}},
        {"empty", "", {}},
        {"trailing separator", "2," + url + ";", {}},
        {"signed", "+2," + url, {}},
        {"ten pairs: eight are read", ten_pairs, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Entries entries =
            wait_for([&](auto answer) { account->request_avatar_with_cv_server_client_property(row.text, answer); });
        std::vector<std::uint32_t> states;
        for (const auto& e : entries) states.push_back(entry_of(e).first);
        EXPECT_EQ(states, row.states);
    }
    // Only the well-formed single part downloaded anything.
    EXPECT_EQ(server.requests().size(), 1u);
    // Thousands of parts are not looked at beyond the first 4 KiB.
    std::string huge;
    // Each part has 12 bytes, so the text is 60,000 bytes long and the 4 KiB limit falls inside
    // part 342. The text also ends in a semicolon, which empties the answer for a short text.
    // Eight entries come back here because that end is never reached.
    for (int i = 0; i < 5000; ++i) huge += "1,ftp://x/y;";
    EXPECT_EQ(wait_for([&](auto answer) { account->request_avatar_with_cv_server_client_property(huge, answer); }).size(),
              8u);
}

TEST_F(Account_Avatars, ContactRepliesUpdateTheCacheAndTheStoredText) {
    std::vector<bool> prerequested;
    // Clearing the payload first makes the check after the call prove that this call reached the
    // manager, and not something the setup did earlier.
    am->last_payload.reset();
    account->prerequest_contacts_avatars({"c1", "c2"}, [&](bool b) { prerequested.push_back(b); });
    ASSERT_TRUE(am->last_payload);
    proto::user::RequestContactsAvatarInfoRequest sent;
    ASSERT_TRUE(sent.ParseFromString(am->last_request));
    ASSERT_EQ(sent.id_size(), 2);
    proto::user::AvatarRequestID::KIDKey key;
    ASSERT_TRUE(sent.id(1).key().UnpackTo(&key));
    EXPECT_EQ(key.id(), "c2");

    proto::user::RequestContactsAvatarInfoResponse first;
    add_contact(first, "c1", {{2, "https://a/1"}});
    add_contact(first, "c2", {{2, "https://a/2"}, {3, "https://a/3"}});
    raise_contacts(first.SerializeAsString(), am->last_payload);
    EXPECT_EQ(prerequested, std::vector<bool>{true});
    // The stored text is a JSON object from contact id to an object from state to address. States
    // become text keys, and the tests compare the text exactly, so contact order, state order and
    // spacing matter.
    EXPECT_EQ(stored_cache(), R"({"c1":{"2":"https://a/1"},"c2":{"2":"https://a/2","3":"https://a/3"}})");

    // A repeated id keeps the later entry, an empty map removes the contact, another key kind is skipped.
    proto::user::RequestContactsAvatarInfoResponse second;
    add_contact(second, "c1", {{4, "https://b/4"}});
    // State 3 appears twice in this list. A JSON object has one place per state, so the stored
    // text keeps only the first address, while the cache in memory keeps both pairs, as the check
    // further down shows.
    add_contact(second, "c1", {{3, "https://b/3"}, {3, "https://b/3-again"}});
    add_contact(second, "c2", {});
    auto* other = second.add_data();
    proto::user::AvatarRequestID::MYCVKey mycv;
    mycv.set_id("c3");
    other->mutable_id()->mutable_key()->PackFrom(mycv);
    *other->mutable_info()->mutable_info() = info({{2, "https://c/3"}});
    page.clear();
    // No payload means that no request is waiting for this reply. It must still update the cache
    // and tell the page.
    raise_contacts(second.SerializeAsString(), nullptr);
    EXPECT_EQ(stored_cache(), R"({"c1":{"3":"https://b/3"}})");
    {
        std::lock_guard<std::mutex> g(page.m);
        ASSERT_EQ(page.text_lists.size(), 1u);
        // The page is told each id as it was read: c1 twice because it came twice, and c2 although
        // it was removed. c3 is absent because its key kind was skipped.
        EXPECT_EQ(page.text_lists[0], (std::vector<std::string>{"c1", "c1", "c2"}));
    }
    const auto cache = account->contacts_avatars();
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.at("c1"), (av::Avatar_List{{3, "https://b/3"}, {3, "https://b/3-again"}}));

    // The cache survives a new glue object (a restart).
    make_account();
    // The new object has only the stored text to read from, so what returns is the pair that was
    // written, with the first of the two addresses for state 3.
    EXPECT_EQ(account->contacts_avatars().at("c1").front(), (std::pair<std::uint32_t, std::string>{3, "https://b/3"}));
    // The contact's stored state 3 reaches the page as 2, by the same mapping as for the own
    // avatar. A contact without a cache entry, like the removed c2, is answered with an empty list
    // and not left waiting.
    const Entries entries = wait_for([&](auto answer) { account->request_contact_mycv_avatar("c1", answer); });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entry_of(entries[0]).first, 2u);  // away
    EXPECT_TRUE(wait_for([&](auto answer) { account->request_contact_mycv_avatar("c2", answer); }).empty());
}

// The flag tells whether a reply with content came, not whether it was usable: garbage answers
// true and still leaves the cache empty. A request that can't be sent, or a reply without bytes,
// answers false.
TEST_F(Account_Avatars, PrerequestAnswers) {
    struct Row {
        const char* name;
        acc::Account_Error manager;
        // No value means that no reply arrives, which differs from an empty text, a reply that
        // arrives without bytes.
        std::optional<std::string> reply;
        std::vector<bool> answers;
    };
    const Row rows[] = {
        {"not sent", acc::Account_Error::offline, std::nullopt, {false}},
        {"empty reply", acc::Account_Error::no_error, std::string(), {false}},
        {"reply that does not parse", acc::Account_Error::no_error, std::string("\xff\x01garbage", 9), {true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        am->scripted = row.manager;
        am->last_payload.reset();
        std::vector<bool> answers;
        account->prerequest_contacts_avatars({"c1"}, [&](bool b) { answers.push_back(b); });
        if (row.reply) {
            raise_contacts(*row.reply, am->last_payload);
            // The same reply is raised again because one request may be answered only once; a
            // second call of the callback would add an element to answers.
            raise_contacts(*row.reply, am->last_payload);
        } else if (am->last_payload) {
            // If the manager kept the payload of a refused request, a late reply must not answer
            // it again, since the callback already got false.
            raise_contacts("x", am->last_payload);
        }
        EXPECT_EQ(answers, row.answers);
        EXPECT_TRUE(account->contacts_avatars().empty());
    }
    // A plain Payload isn't one that an avatar request made, so there is no callback to call. That
    // case is only logged, at debug level.
    raise_contacts("", std::make_shared<Payload>());
    EXPECT_TRUE(app_log.contains("[debug] failed to forward contact avatar response"));
}

// Each text is written before a new glue object is made, because the object takes its cache from
// the settings. A text it can't use gives an empty cache, not an error. In the last row only the
// contact with six pairs is lost, and its neighbour stays.
TEST_F(Account_Avatars, StoredCacheTexts) {
    const struct {
        const char* name;
        std::string text;
        av::Contacts_Avatars cache;
    } rows[] = {
        {"the documented entry", R"({"c":{"1":"x"}})", {{"c", {{1, "x"}}}}},
        {"sorted by state", R"({"c":{"3":"z","2":"y"}})", {{"c", {{2, "y"}, {3, "z"}}}}},
        {"not JSON", "{not json", {}},
        {"a list", "[1,2]", {}},
        {"a contact that is a text", R"({"c":"x"})", {}},
        {"an address that is a number", R"({"c":{"1":5}})", {}},
        {"a state that is no number", R"({"c":{"x":"y"}})", {}},
        {"a state beyond 32 bits", R"({"c":{"4294967296":"y"}})", {}},
        {"six pairs are left out", R"({"c":{"1":"a","2":"b","3":"c","4":"d","5":"e","6":"f"},"d":{"1":"g"}})",
         {{"d", {{1, "g"}}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write_settings_value("avatar_cache", "contacts", row.text);
        make_account();
        EXPECT_EQ(account->contacts_avatars(), row.cache);
    }
}

TEST_F(Account_Avatars, TheCacheIsBounded) {
    proto::user::RequestContactsAvatarInfoResponse reply;
    add_contact(reply, "long", {{2, "https://a/" + std::string(av::kMaxAddressBytes, 'x')}});
    add_contact(reply, "many", {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {0, "e"}, {2, "f"}});
    add_contact(reply, "fits", {{2, "https://a/" + std::string(av::kMaxAddressBytes - 10, 'x')}});
    raise_contacts(reply.SerializeAsString(), nullptr);
    // The same reply again leaves out the same contacts. The notice must still be in the log only
    // once, which the second search below checks.
    raise_contacts(reply.SerializeAsString(), nullptr);
    const auto cache = account->contacts_avatars();
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.count("fits"), 1u);
    const std::string log = app_log.text();
    const std::size_t first = log.find("contact avatar cache is full");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("contact avatar cache is full", first + 1), std::string::npos);

    av::Contacts_Avatars full;
    std::vector<std::pair<std::string, av::Avatar_List>> entries;
    // The loop runs up to and including the limit, so it offers exactly one contact too many. The
    // call reports that with false and the map stays at the limit.
    for (std::size_t i = 0; i <= av::kMaxCachedContacts; ++i) entries.push_back({"c" + std::to_string(i), {{2, "u"}}});
    EXPECT_FALSE(av::apply_contact_avatars(full, entries));
    EXPECT_EQ(full.size(), av::kMaxCachedContacts);
    // A known contact is still updated, and removing one makes room.
    EXPECT_TRUE(av::apply_contact_avatars(full, {{"c0", {{3, "v"}}}, {"c1", {}}, {"new", {{2, "w"}}}}));
    EXPECT_EQ(full.at("c0"), (av::Avatar_List{{3, "v"}}));
    EXPECT_EQ(full.count("new"), 1u);
}

TEST_F(Account_Avatars, UploadAndDelete) {
    const auto file = [&](const std::string& name, const std::string& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the path is handed out.
        std::ofstream(dir() / name, std::ios::binary) << bytes;
        return (dir() / name).string();
    };
    struct Row {
        const char* name;
        std::string path;
        bool uploaded;
    };
    const Row rows[] = {
        {"a folder", dir().string(), false},
        {"missing", (dir() / "missing.png").string(), false},
        {"not an image", file("text.png", "just some text"), false},
        {"empty path", "", false},
        {"small PNG", file("small.png", img::png(64, 64)), true},
        {"500-pixel JPEG", file("big.jpg", img::jpeg(500, 400)), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        am->calls.clear();
        am->uploaded.clear();
        am->last_payload.reset();
        std::vector<std::uint32_t> codes;
        account->upload_own_mycv_avatar(row.path, [&](std::uint32_t c) { codes.push_back(c); });
        // A file that can't be used is answered at once with 12, before the manager is involved.
        // For a usable file nothing is answered until the management result arrives.
        if (!row.uploaded) {
            EXPECT_EQ(codes, std::vector<std::uint32_t>{12});
            EXPECT_TRUE(am->uploaded.empty());
            continue;
        }
        EXPECT_TRUE(codes.empty());
        ASSERT_EQ(am->uploaded.size(), 1u);
        EXPECT_EQ(am->uploaded[0].first, 2);
        // The header is read from the bytes that were handed to the manager, not from the source
        // file, so the size limit is checked on what is really sent.
        const auto header = read_image_header(am->uploaded[0].second);
        ASSERT_TRUE(header);
        EXPECT_LE(header->width, kAvatarMaxSide);
        EXPECT_LE(header->height, kAvatarMaxSide);
        raise_management(20, am->last_payload);
        raise_management(20, am->last_payload);
        EXPECT_EQ(codes, std::vector<std::uint32_t>{20});
    }

    std::vector<std::uint32_t> codes;
    am->scripted = acc::Account_Error::no_error;
    account->request_avatar_delete([&](std::uint32_t c) { codes.push_back(c); });
    EXPECT_TRUE(codes.empty());
    raise_management(20, am->last_payload);
    // Two ways of answering meet here: the first delete was sent and waits for its event, which
    // passes 20 on, while this one is refused by the manager and answers 19 at once.
    am->scripted = acc::Account_Error::offline;
    account->request_avatar_delete([&](std::uint32_t c) { codes.push_back(c); });
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{20, 19}));

    // A report answers nobody, also when it cannot be sent.
    account->report_avatar("someone", {"https://a/1"});
    // The manager is still scripted as offline at this point, so the check shows that the report
    // reaches it even when sending fails.
    EXPECT_EQ(am->calls.back(), "report_avatar");
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test
