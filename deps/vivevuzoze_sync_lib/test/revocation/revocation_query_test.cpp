#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "revocation/revocation_query.h"
#include "revocation/revoke_lists.h"
#include "signed_list.h"

using namespace com::corvelant3::cv_common;
using namespace com::corvelant::interfaces;
using revocation_test::key_of;

namespace {
class Answering_Fetcher : public IGet_Revocation_List {
public:
    explicit Answering_Fetcher(Revoked_Set set) : m_set(std::move(set)) {}
    void get_list(Callback callback, std::chrono::seconds) override {
        callback(std::make_shared<Revoked_Set>(m_set), std::chrono::seconds(600));
    }
    void cancel() override {}

private:
    Revoked_Set m_set;
};

struct QueryFixture : ::testing::Test {
    boost::asio::io_context io;
    std::shared_ptr<Revoke_List> make_list(Revoked_Set set) {
        return std::make_shared<Revoke_List>(io, std::make_unique<Answering_Fetcher>(std::move(set)), nullptr,
                                             std::chrono::seconds(3600), std::chrono::seconds(2592000));
    }
    ~QueryFixture() override { publish_revoke_lists(nullptr); }
};
}  // namespace

TEST_F(QueryFixture, NothingPublishedIsNotAvailable) {
    auto& query = Hideous_Interface::instance();
    EXPECT_EQ(&query, &Hideous_Interface::instance());
    EXPECT_EQ(query.is_id_revoked(key_of(1)), LIST_NOT_AVAILABLE);
    auto result = query.filter_revoked_ids({key_of(1)});
    EXPECT_EQ(result.status, LIST_NOT_AVAILABLE);
    EXPECT_TRUE(result.revoked.empty());

    // a holder with only the account-id list answers nothing for certificates
    publish_revoke_lists(std::make_shared<Revoke_Lists>(Revoke_Lists{nullptr, make_list({})}));
    EXPECT_EQ(query.is_certificate_key_revoked(key_of(1)), LIST_NOT_AVAILABLE);
    EXPECT_EQ(query.filter_revoked_certificate_keys({key_of(1)}).status, LIST_NOT_AVAILABLE);
    EXPECT_EQ(query.is_id_revoked(key_of(1)), KEY_NOT_REVOKED);  // exists, not loaded yet
}

TEST_F(QueryFixture, EachQueryAsksItsOwnList) {
    auto certificates = make_list({key_of(7)});
    auto ids = make_list({key_of(1), key_of(3)});
    publish_revoke_lists(std::make_shared<Revoke_Lists>(Revoke_Lists{certificates, ids}));
    auto& query = Hideous_Interface::instance();
    EXPECT_EQ(query.filter_revoked_ids({key_of(1)}).status, KEY_NOT_REVOKED);  // not loaded yet
    certificates->check_refresh();
    ids->check_refresh();

    EXPECT_EQ(query.is_id_revoked(key_of(1)), KEY_REVOKED);
    EXPECT_EQ(query.is_id_revoked(key_of(7)), KEY_NOT_REVOKED);
    EXPECT_EQ(query.is_certificate_key_revoked(key_of(7)), KEY_REVOKED);

    const std::vector<Key> keys = {key_of(1), key_of(2), key_of(3)};
    auto result = query.filter_revoked_ids(keys);
    EXPECT_EQ(result.status, KEY_REVOKED);
    ASSERT_EQ(result.revoked.size(), 2u);
    EXPECT_EQ(&result.revoked[0].get(), &keys[0]);
    EXPECT_EQ(&result.revoked[1].get(), &keys[2]);
    EXPECT_EQ(query.filter_revoked_ids({}).status, KEY_NOT_REVOKED);
    EXPECT_EQ(query.filter_revoked_certificate_keys(keys).status, KEY_NOT_REVOKED);
}
