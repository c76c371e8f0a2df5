// What the account glue has the voice servers told: the account id and data after a login, the
// id taken back after a logout, the avatar after an upload or a deletion the service confirmed.
// Only connections started with "send_mycvid" hear anything.
#include <fstream>

#include "account_fixture.h"
#include "image_fixtures.h"

namespace com::corvelant::client::ui::mycv_test {
namespace {

namespace img = cvtest::images;

class Account_Voice_Servers : public Account_Test {
public:
    void SetUp() override {
        Account_Test::SetUp();
        voice.add_handler(7, 4);
        voice.add_handler(8, 4);
        std::lock_guard<std::mutex> g(connections_mutex);
        connection_ids = {7, 8, 9};
        send_mycvid_flags = {{7, true}, {8, false}};  // 9: no connect record
        am->certificate = "cert";
        am->avatar = "avatar";
    }
    std::vector<std::string> account_calls() {
        std::vector<std::string> out;
        const auto calls = voice.calls();
        for (std::size_t i = seen; i < calls.size(); ++i)
            if (calls[i].rfind("updateMyCorvelant", 0) == 0) out.push_back(calls[i]);
        seen = calls.size();
        return out;
    }
    std::size_t seen = 0;
};

TEST_F(Account_Voice_Servers, LoginLogoutAndAvatarChangesReachTheServersThatSendTheId) {
    const std::string picture = folder.file("picture.png");
    std::ofstream(picture, std::ios::binary) << img::png(64, 64);
    struct Row {
        const char* name;
        std::function<void()> step;
        std::vector<std::string> calls;
    } rows[] = {
        {"a login without verified id data",
         [&] {
             raise_status(2);
             raise_result(5, nullptr);
         },
         {}},
        {"a login with it",
         [&] {
             am->account_id = "acc";
             am->id_data = "DATA";
             am->id_data_result = acc::Account_Error::no_error;
             raise_result(5, nullptr);
         },
         {"updateMyCorvelantId(7,DATA)", "updateMyCorvelantData(7,cert,<null>,avatar,0)"}},
        {"an upload the service confirmed",
         [&] {
             account->upload_own_mycv_avatar(picture, [](std::uint32_t) {});
             raise_management(20, am->last_payload);
         },
         {"updateMyCorvelantData(7,cert,<null>,avatar,0)"}},
        {"an upload the service refused",
         [&] {
             account->upload_own_mycv_avatar(picture, [](std::uint32_t) {});
             raise_management(12, am->last_payload);
         },
         {}},
        {"a deletion the service confirmed",
         [&] {
             account->request_avatar_delete([](std::uint32_t) {});
             raise_management(20, am->last_payload);
         },
         {"updateMyCorvelantId(7,<null>)", "updateMyCorvelantData(7,cert,<null>,<null>,2)"}},
        {"a deletion that could not be sent",
         [&] {
             am->scripted = acc::Account_Error::offline;
             account->request_avatar_delete([](std::uint32_t) {});
         },
         {}},
        {"a logout",
         [&] { raise_status(0); },
         {"updateMyCorvelantId(7,<null>)", "updateMyCorvelantData(7,cert,<null>,<null>,3)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.step();
        EXPECT_EQ(account_calls(), row.calls);
    }
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test
