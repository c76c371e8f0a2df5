#include <nlohmann/json.hpp>

#include "corvelant_common_lib/src/encryption/base64.h"

#include "update_fixture.h"
#include "updater/manifest.h"

namespace {

using namespace client::updater;
using namespace update_service;
using updater_test::Captured_Log;
using R = Manifest_Refusal;

constexpr uint64_t NOW = 1800000000;

class Manifest : public updater_test::Update_Fixture {
protected:
    Manifest_Fields good() const {
        Manifest_Fields f;
        f.version = 5;
        f.expires = NOW + 3600;
        f.patches = {{"3-5.patch", "differential bytes"}, {"0-5.patch", "full bytes"}};
        return f;
    }
    Manifest_Result verify(const std::string& info, uint64_t floor = 3) const {
        return verify_release_manifest(info, NOW, "linux", "x64", "latest", floor);
    }
    std::string with(void (*change)(Manifest_Fields&)) const {
        Manifest_Fields f = good();
        change(f);
        return builder.info_json(f);
    }
    static std::string replace_member(const std::string& info, const char* key, const nlohmann::json& value) {
        auto j = nlohmann::json::parse(info);
        j[key] = value;
        return j.dump();
    }
};

TEST_F(Manifest, AcceptsAGoodOne) {
    const auto result = verify(builder.info_json(good()));
    ASSERT_EQ(result.refusal, R::none);
    ASSERT_TRUE(result.manifest);
    const Release_Manifest& m = *result.manifest;
    EXPECT_EQ(m.version, 5u);
    EXPECT_EQ(m.expires, NOW + 3600);
    EXPECT_EQ(m.os + m.arch + m.channel, "linuxx64latest");
    ASSERT_EQ(m.patches.size(), 2u);
    EXPECT_EQ(m.patches.at("3-5.patch").length, std::string("differential bytes").size());
    EXPECT_EQ(sha512_base64("full bytes"), corvenative_crypto::base64_encode(std::vector<uint8_t>(
                                               m.patches.at("0-5.patch").sha512.begin(), m.patches.at("0-5.patch").sha512.end())));
    // The version floor is inclusive: a manifest of the installed build is fine.
    EXPECT_EQ(verify(builder.info_json(good()), 5).refusal, R::none);
}

TEST_F(Manifest, OnlyASignerIssuedThroughUpdateAuthoritiesSigns) {
    for (const auto& c : updater_test::signer_chain_cases(issuer)) {
        const auto result = verify(Release_Builder(c.chain).info_json(good()));
        EXPECT_EQ(result.refusal, c.may_sign ? R::none : R::signer_not_under_authority)
            << c.name << ": " << manifest_refusal_text(result.refusal);
        EXPECT_EQ(result.manifest.has_value(), c.may_sign) << c.name;
    }
}

TEST_F(Manifest, Refusals) {
    const std::string info = builder.info_json(good());
    std::string flipped_signature = info;
    {
        auto j = nlohmann::json::parse(info);
        auto sig = corvenative_crypto::base64_decode(j["signature"].get<std::string>());
        sig[10] ^= 1;
        flipped_signature = replace_member(info, "signature", corvenative_crypto::base64_encode(sig));
    }
    chain_issuer::Chain_Issuer other_root;
    auto signed_by = [&](const chain_issuer::Issued_Chain& chain) { return Release_Builder(chain).info_json(good()); };
    std::string many = R"({"version":5,"expires":)" + std::to_string(NOW + 10) +
                       R"(,"os":"linux","arch":"x64","channel":"latest","patches":{)";
    for (int i = 0; i < 1025; ++i) many += (i ? "," : "") + ("\"" + std::to_string(i) + R"(-5.patch":{"length":1,"sha512":")" + sha512_base64("") + "\"}");
    many += "}}";
    const struct {
        const char* name;
        std::string info;
        R refusal;
    } cases[] = {
        {"expired", with([](auto& f) { f.expires = NOW; }), R::expired},
        {"below the floor", with([](auto& f) { f.version = 2; }), R::below_floor},
        {"outer timestamp differs", with([](auto& f) { f.outer_timestamp = 6; }), R::timestamp_differs},
        {"other os", with([](auto& f) { f.os = "windows"; }), R::other_release},
        {"other arch", with([](auto& f) { f.arch = "arm64"; }), R::other_release},
        {"other channel", with([](auto& f) { f.channel = "beta"; }), R::other_release},
        {"flipped signature byte", flipped_signature, R::bad_signature},
        {"manifest replaced", replace_member(info, "manifest", corvenative_crypto::base64_encode(std::vector<uint8_t>{'{', '}'})),
         R::bad_signature},
        {"host-kind signer", signed_by(Release_Builder::signer_chain(issuer, 1)), R::not_update_signer},
        {"user-certificate signer", signed_by(Release_Builder::signer_chain(issuer, 6)), R::not_update_signer},
        {"another root", signed_by(Release_Builder::signer_chain(other_root)), R::bad_certificate},
        {"signer expired", signed_by(Release_Builder::signer_chain(issuer, 16, 1700000000, NOW)), R::signer_not_valid_now},
        {"signer not yet valid", signed_by(Release_Builder::signer_chain(issuer, 16, NOW + 1, NOW + 100)),
         R::signer_not_valid_now},
        {"manifest not base64", replace_member(info, "manifest", "not base64!"), R::bad_encoding},
        {"signature of 63 bytes", replace_member(info, "signature", corvenative_crypto::base64_encode(std::vector<uint8_t>(63, 1))),
         R::bad_encoding},
        {"certificate missing", replace_member(info, "certificate", nullptr), R::bad_encoding},
        {"certificate beyond eight blocks", replace_member(info, "certificate", corvenative_crypto::base64_encode(std::vector<uint8_t>(1938, 1))),
         R::bad_encoding},
        {"over 1 MiB", info.substr(0, info.size() - 1) + std::string(1 << 20, ' ') + "}", R::too_large},
        {"not JSON", "{\"timestamp\": 5", R::not_json},
        {"not an object", "[5]", R::not_json},
        {"old unsigned form", R"({"timestamp": 5})", R::bad_encoding},
        {"too many patches", builder.info_json_for(many, 5), R::too_many_patches},
        {"patch length beyond 1 GiB",
         builder.info_json_for(R"({"version":5,"expires":)" + std::to_string(NOW + 10) +
                                   R"(,"os":"linux","arch":"x64","channel":"latest","patches":{"0-5.patch":{"length":1073741825,"sha512":")" +
                                   sha512_base64("") + "\"}}}",
                               5),
         R::malformed},
        {"signed text not JSON", builder.info_json_for("not json", 5), R::malformed},
        {"version as text", builder.info_json_for(R"({"version":"5","expires":1,"os":"","arch":"","channel":"","patches":{}})", 5),
         R::malformed},
    };
    for (const auto& c : cases) {
        Captured_Log log;
        const auto result = verify(c.info);
        EXPECT_EQ(result.refusal, c.refusal) << c.name << ": " << manifest_refusal_text(result.refusal);
        EXPECT_FALSE(result.manifest) << c.name;
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("warning release manifest refused: ") +
                                                        manifest_refusal_text(c.refusal)})
            << c.name;
    }
}

}  // namespace
