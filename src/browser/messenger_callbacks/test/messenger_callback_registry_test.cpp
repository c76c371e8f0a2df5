// Messenger callback records reaching native listeners, and the contact list they give the whisper
// receive manager's contact mode.
#include <gtest/gtest.h>

#include "captured_app_log.h"
#include "connection_state/whisper_receive_manager.h"
#include "fake_voice_lib.h"
#include "messenger_callbacks/messenger_callback_registry.h"
#include "web_api.pb.h"

namespace {

namespace ui = com::corvelant::client::ui;
namespace web = com::corvelant::messenger::web;
using cv_testing::FakeVoiceLib;

void set_identity(web::Identity& identity, const std::string& id, const std::string& name) {
    identity.mutable_identity_id()->set_identity(id);
    identity.mutable_identity_id()->set_datacenter("dc1");
    identity.set_display_name(name);
}

std::string contact_list(int error, const std::vector<std::vector<std::string>>& elements) {
    web::GetContactListForIdentityReturn answer;
    answer.set_error(error);
    for (const auto& element : elements) {
        auto* list = answer.add_identity_contacts();
        set_identity(*list->mutable_identity(), "me-" + element.at(0), "Me");
        for (std::size_t i = 1; i < element.size(); ++i) {
            auto* contact = list->add_contacts();
            if (!element[i].empty()) set_identity(*contact->mutable_identity(), element[i], "name " + element[i]);
        }
    }
    return answer.SerializeAsString();
}

std::vector<std::string> contact_ids(const ui::PropertyMap& map) {
    std::vector<std::string> out;
    const auto found = map.find("contacts");
    if (found == map.end()) return {"<none>"};
    for (const auto& contact : std::get<std::vector<ui::PropertyMap>>(found->second.storage()))
        out.push_back(std::get<std::string>(contact.at("identity_id").storage()));
    return out;
}

TEST(MessengerCallbackRegistry, ContactListAnswersBecomeMaps) {
    struct Case {
        const char* what;
        std::string payload;
        std::vector<std::string> contacts;
        const char* my_identity;
    };
    const Case cases[] = {
        {"two elements: the first one's values", contact_list(0, {{"a", "c1", "", "c2"}, {"b", "c9"}}), {"c1", "c2"},
         "me-a"},
        {"no elements", contact_list(0, {}), {"<none>"}, nullptr},
        {"an error", contact_list(3, {{"a", "c1"}}), {"<none>"}, nullptr},
        {"unreadable bytes", std::string("\xff\xff\xff", 3), {"<none>"}, nullptr},
    };
    for (const Case& c : cases) {
        const auto map = ui::MessengerCallbackRegistry::contact_list_map("", c.payload);
        EXPECT_EQ(contact_ids(map), c.contacts) << c.what;
        const auto me = map.find("my_identity");
        if (c.my_identity) {
            ASSERT_NE(me, map.end()) << c.what;
            EXPECT_EQ(
                std::get<std::string>(std::get<ui::PropertyMap>(me->second.storage()).at("identity_id").storage()),
                c.my_identity);
        } else {
            EXPECT_EQ(me, map.end()) << c.what;
        }
        EXPECT_TRUE(map.count("error")) << c.what;
    }
}

TEST(MessengerCallbackRegistry, ListenersGetTheirOwnCopyByName) {
    ui::MessengerCallbackRegistry registry;
    std::vector<std::string> heard;
    const auto first = registry.add_listener("get_contact_list_for_identity", [&](ui::PropertyMap map) {
        heard.push_back("A" + std::to_string(contact_ids(map).size()));
        map.clear();
    });
    const auto second = registry.add_listener("get_contact_list_for_identity", [&](ui::PropertyMap map) {
        heard.push_back("B" + std::to_string(contact_ids(map).size()));
    });
    const auto third = registry.add_listener("on_notify_contact_removed", [&](ui::PropertyMap map) {
        heard.push_back("C" + std::get<std::string>(map.at("error").storage()) + std::to_string(map.size()));
    });
    EXPECT_EQ(second, first + 1);  // one counter across all names
    EXPECT_EQ(third, first + 2);
    registry.dispatch("", "get_contact_list_for_identity", "r1", contact_list(0, {{"a", "c1", "c2"}}));
    registry.dispatch("gone", "on_notify_contact_removed", "r2", "payload");
    registry.dispatch("", "nobody_listens", "r3", "");
    std::sort(heard.begin(), heard.begin() + 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"A2", "B2", "Cgone1"}));
}

TEST(MessengerCallbackRegistry, ContactsAreWhisperedFromInTheContactModeUntilRemoved) {
    CapturedAppLog log;
    FakeVoiceLib fake;
    fake.set_initialised(true);
    fake.add_handler(1, 4);
    fake.set_client_variable(1, 5, 61, "c1");
    fake.set_client_variable(1, 6, 61, "stranger");
    fake.set_client_variable(1, 8, 61, "");
    ui::WhisperReceiveManager manager(FakeVoiceLib::api(), 1);
    manager.set_mode(3);
    manager.set_contacts(ui::MessengerCallbackRegistry::contact_list_map("", contact_list(0, {{"a", "c1", "c2"}})));
    EXPECT_EQ(manager.contacts(), (std::vector<std::string>{"c1", "c2"}));

    EXPECT_TRUE(manager.add_client(5));   // a contact: allowed and not reported
    EXPECT_TRUE(fake.whisper_allowed(1, 5));
    EXPECT_FALSE(manager.add_client(6));  // a stranger is reported
    EXPECT_FALSE(manager.add_client(8));  // no account id: never a contact

    ui::PropertyMap removed;
    removed["identity_id"] = ui::VariantType::from_string("c1");
    manager.remove_contact(removed);
    EXPECT_EQ(manager.contacts(), (std::vector<std::string>{"c2"}));
    EXPECT_FALSE(fake.whisper_allowed(1, 5));

    // An answer that cannot be read empties the contacts.
    manager.set_contacts(ui::MessengerCallbackRegistry::contact_list_map("", "\xff"));
    EXPECT_TRUE(manager.contacts().empty());
}

}  // namespace
