// A container over the facade, the engine's fakes and the fake voice library; page events are
// recorded by name with their payloads.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "captured_app_log.h"
#include "cv/mycv/default_items.h"
#include "cv/mycv/item_maps.h"
#include "cv/mycv/my_corvelant.h"
#include "cv/mycv/sync_glue.h"
#include "cv/sync/facade/sync.h"
#include "engine_fakes.h"
#include "fake_voice_lib.h"

namespace com::corvelant::client::ui::mycv_test {

namespace us = ::com::corvelant::client::ui::sync;
namespace cs = ::com::corvelant::sync;
namespace acc = ::com::corvelant::account;
using us::test::Callback_Pump;
using us::test::Fake_Account_Manager;
using us::test::Fake_Sync_Lib;
using us::test::Memory_Item_Storage;

// Builds a started MyCorvelant container over the fakes for each test and records what it tells
// the page. SetUp makes the facade, notes raw pointers to it and to its storage, and then moves it
// into the container, so the tests reach the engine through pointers they don't own. Page_Events
// takes the emissions through overloads that put the name in one list and the payload in another
// chosen by its type, all under one mutex. TearDown drains the pump before it destroys the
// container.
struct Page_Events {
    std::mutex m;
    // Keeps the order of arrival over all overloads, while a payload list grows only with its own.
    // Indexes therefore don't match: a name with a number followed by a bare name leaves two
    // entries here and one in numbers.
    std::vector<std::string> names;
    std::vector<PropertyMap> bookmark_maps;
    std::vector<std::vector<PropertyMap>> identity_lists;
    std::vector<std::uint32_t> numbers;  // of "onAccountStatusChanged" and "onSyncUiStatus"
    std::vector<std::vector<std::string>> text_lists;
    std::vector<std::string> texts;  // of the notices with one text

    void emit_event(const std::string& name) {
        std::lock_guard<std::mutex> g(m);
        names.push_back(name);
    }
    void emit_event(const std::string& name, std::uint32_t value) {
        std::lock_guard<std::mutex> g(m);
        names.push_back(name);
        numbers.push_back(value);
    }
    void emit_event(const std::string& name, const PropertyMap& map) {
        std::lock_guard<std::mutex> g(m);
        names.push_back(name);
        bookmark_maps.push_back(map);
    }
    void emit_event(const std::string& name, const std::vector<PropertyMap>& list) {
        std::lock_guard<std::mutex> g(m);
        names.push_back(name);
        identity_lists.push_back(list);
    }
    void emit_event(const std::string& name, const std::vector<std::string>& texts) {
        std::lock_guard<std::mutex> g(m);
        names.push_back(name);
        text_lists.push_back(texts);
    }
    void emit_event(const std::string& name, const std::string& text) {
        std::lock_guard<std::mutex> g(m);
        names.push_back(name);
        texts.push_back(text);
    }
    // Returns a copy made under the lock. The payload lists have no such getter, so read them only
    // once nothing is emitting any more.
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> g(m);
        return names;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m);
        names.clear();
        bookmark_maps.clear();
        identity_lists.clear();
        numbers.clear();
        text_lists.clear();
        texts.clear();
    }
};

class Mycv_Test : public ::testing::Test {
public:
    void SetUp() override {
        voice.set_initialised(true);
        auto facade = make_facade();
        // Taken before the move into init below, which leaves the unique_ptr null.
        sync = facade.get();
        Mycv_Host host;
        host.voice = cv_testing::FakeVoiceLib::api();
        host.reload_hotkeys = [this] { ++hotkey_reloads; };
        // The lambda captures the fixture and not the values, so a test can still change the set
        // after SetUp, under the mutex.
        host.connection_ids = [this] {
            std::lock_guard<std::mutex> g(connections_mutex);
            return connection_ids;
        };
        host.send_mycvid_flags = [this] {
            std::lock_guard<std::mutex> g(connections_mutex);
            return send_mycvid_flags;
        };
        container = std::make_unique<MyCorvelant>(nullptr, host);
        container->init(std::move(facade), MyCorvelant::init_mycv_ui_callbacks(page));
        glue = container->sync_glue();
        defaults = container->default_items();
    }
    // A started facade over a fresh fake account manager (which `am`, `lib` and `store` then show).
    std::unique_ptr<us::Sync> make_facade() {
        auto storage = std::make_unique<Memory_Item_Storage>();
        store = storage.get();
        // am and lib are filled in by the fake backend, so they can be used only after this
        // function has run.
        auto facade = std::make_unique<us::Sync>(us::Api_Section{}, us::Web_Section{}, std::move(storage),
                                                 us::Local_Key::generate(), us::test::fake_backend_options(pump, am, lib));
        facade->init_sync("", nullptr);
        facade->try_login();
        return facade;
    }

    void TearDown() override {
        // Callbacks still queued run here, while the container and the page they may reach exist.
        EXPECT_TRUE(pump.drain());
        container.reset();
    }

    // One item action.
    static PropertyMap action(VariantType act, VariantType type, PropertyMap object) {
        return PropertyMap{{"action", std::move(act)}, {"object_type", std::move(type)}, {"object", VariantType(std::move(object))}};
    }
    std::uint32_t apply(const std::vector<PropertyMap>& batch) {
        std::vector<std::uint32_t> answers;
        // The callback writes to a local vector, so applyItems has to answer before it returns,
        // and exactly once. Without an answer the caller gets 99999 besides the failed check.
        glue->applyItems(batch, [&](std::uint32_t code) { answers.push_back(code); });
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? 99999u : answers.front();
    }
    // Bookmarks are searched before folders and the first match wins, so a bookmark hides a folder
    // of the same name. An unknown name gives an empty string.
    std::string bookmark_uuid(const std::string& name) {
        for (const auto& b : sync->get_bookmarks())
            if (b.name == name) return b.uuid;
        for (const auto& f : sync->get_folders())
            if (f.name == name) return f.uuid;
        return {};
    }

    cv_testing::FakeVoiceLib voice;
    CapturedAppLog app_log;
    Callback_Pump pump;
    Page_Events page;
    Memory_Item_Storage* store = nullptr;
    Fake_Account_Manager* am = nullptr;
    Fake_Sync_Lib* lib = nullptr;
    us::Sync* sync = nullptr;
    // Neither page.clear() nor SetUp resets this count.
    int hotkey_reloads = 0;
    // The binding core's connection set and the server family's send flags, as the host shows them.
    std::mutex connections_mutex;
    std::vector<std::uint64_t> connection_ids;
    std::unordered_map<std::uint64_t, bool> send_mycvid_flags;
    // Declared after the fakes, the pump and the page, so that it is destroyed before them even
    // when TearDown has not reset it.
    std::unique_ptr<MyCorvelant> container;
    MyCorvelant::Sync* glue = nullptr;
    MyCorvelant::Default_Items* defaults = nullptr;
};

}  // namespace com::corvelant::client::ui::mycv_test
