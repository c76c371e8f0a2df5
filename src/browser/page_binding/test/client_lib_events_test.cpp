// Starting and stopping the voice library for the binding object, and the callback tables.
#include <gtest/gtest.h>

#include <set>

#include "binding_test_support.h"
#include "page_binding/client_lib_events.h"

namespace binding_test {
namespace {

// Each test builds a binding over fake backends, which starts the fake voice library, and drops
// its last reference to stop the library again. The fake records calls, loaded caches and the
// callback tables it was given, and the tests read these back. The cache travels through the
// settings database, so it outlives a binding and reaches the next one. The layout test needs no
// binding and compares table slots as raw pointers, while the last tests enter the callbacks as
// the library would.
class VoiceLibraryBinding : public ::testing::Test {
protected:
    // The fixture keeps no reference of its own, so setting the test's variable to nullptr is what
    // runs the stop.
    CefRefPtr<ui::CVBindingBrowser> make() { return new ui::CVBindingBrowser(fakes.setup()); }
    std::optional<std::string> cache_row() { return settings.database.get_value("RevocationList", "Cache"); }

    // A binding held in a test's local variable is released before these members are destroyed, so
    // its stop still finds the log, the settings and the fakes.
    CapturedAppLog log;
    ScopedSettings settings;
    FakeBackends fakes;
};

TEST_F(VoiceLibraryBinding, TheCacheOfOneRunIsHandedToTheNextByteForByte) {
    auto first = make();
    ASSERT_EQ(fakes.voice.loaded_caches().size(), 1u);
    EXPECT_EQ(fakes.voice.loaded_caches()[0], std::nullopt);  // nothing stored yet: null and 0

    // The first byte is zero, so any step that treated the cache as a C string would store
    // nothing; 0xff catches text conversion.
    const std::vector<std::uint8_t> bytes{0x00, 0x0a, 0x00, 0xff, 'r', 0x00};
    fakes.voice.set_exported_cache(bytes);
    first = nullptr;
    // The string is built from a range, so the zeros count and the row must be six bytes long.
    EXPECT_EQ(cache_row(), std::optional<std::string>(std::string(bytes.begin(), bytes.end())));
    EXPECT_EQ(ui::CVBindingBrowser::instance(), nullptr);

    auto second = make();
    EXPECT_EQ(ui::CVBindingBrowser::instance(), second.get());
    ASSERT_EQ(fakes.voice.loaded_caches().size(), 2u);
    EXPECT_EQ(fakes.voice.loaded_caches()[1], std::optional<std::vector<std::uint8_t>>(bytes));

    // A library that hands out no cache leaves the stored one.
    fakes.voice.set_result("getClientLibCache", 1801);
    second = nullptr;
    EXPECT_EQ(cache_row(), std::optional<std::string>(std::string(bytes.begin(), bytes.end())));
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
}

TEST_F(VoiceLibraryBinding, ARefusedCacheStartsTheLibraryWithoutIt) {
    settings.database.set_value("RevocationList", "Cache", SettingsValue::text("not a cache"));
    // The refusal concerns only the load: the fake still records the bytes it was offered, and the
    // start must go on to register the page functions.
    fakes.voice.set_result("loadClientLibCache", 1538);
    auto binding = make();
    EXPECT_TRUE(fakes.voice.initialised());
    EXPECT_EQ(fakes.voice.loaded_caches().at(0), std::optional<std::vector<std::uint8_t>>(
                                                     std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'c', 'a',
                                                                               'c', 'h', 'e'}));
    EXPECT_EQ(binding->bindingCount(), ui::kPageFunctionCount);
}

TEST_F(VoiceLibraryBinding, ASecondStartKeepsTheFirstBindingAndTables) {
    auto first = make();
    const auto tables = fakes.voice.ui();
    auto second = make();
    EXPECT_TRUE(log.contains("[critical] Attempting to initialize binding twice"));
    EXPECT_EQ(ui::CVBindingBrowser::instance(), first.get());
    // The second object does go through the library's start again; it only fails to become the
    // instance.
    EXPECT_EQ(fakes.voice.count("initClientLib"), 2u);
    ASSERT_TRUE(fakes.voice.ui());
    EXPECT_EQ(fakes.voice.ui()->onServerErrorEvent, tables->onServerErrorEvent);
    second = nullptr;
    EXPECT_EQ(ui::CVBindingBrowser::instance(), first.get());  // the second never was the instance
    first = nullptr;
    EXPECT_EQ(ui::CVBindingBrowser::instance(), nullptr);
}

TEST_F(VoiceLibraryBinding, TheStopEndsConnectedHandlersAndDestroysAll) {
    auto binding = make();
    fakes.voice.add_handler(1, /*status=*/2);
    fakes.voice.add_handler(2, /*status=*/0);
    // Calls made by the start are counted here and cut off below, leaving just those of the stop.
    const std::size_t before = fakes.voice.calls().size();
    binding = nullptr;
    auto calls = fakes.voice.calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    // Comparing the whole list fixes the order: the cache is fetched while the library still runs,
    // and destroyClientLib comes last. Handler 1 has status 2 and is stopped before it is
    // destroyed; handler 2 has status 0 and is destroyed without a stop.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "getClientLibCache()",
                         "freeMemory()",
                         "getServerConnectionHandlerList()",
                         "freeMemory()",
                         "getConnectionStatus(1)",
                         "stopConnection(1,)",
                         "destroyServerConnectionHandler(1)",
                         "getConnectionStatus(2)",
                         "destroyServerConnectionHandler(2)",
                         "destroyClientLib()",
                     }));
}

// The table layouts are the library's: one function pointer per slot.
static_assert(sizeof(ClientUIFunctions) == 51 * sizeof(void*));
static_assert(sizeof(ClientUIFunctionsRare) == 66 * sizeof(void*));

// N must equal the table's size in pointers, because the copy takes its length from the table and
// not from the array. The size checks above hold that for 51 and 66. Copying bytes also avoids a
// cast from function pointers to void*.
template <class Table, std::size_t N>
std::array<void*, N> slots_of(const Table& table) {
    std::array<void*, N> out;
    std::memcpy(out.data(), &table, sizeof(table));
    return out;
}

TEST(VoiceLibraryTables, NullNoOpAndSlotFunctionsWhereTheyBelong) {
    const auto ui_slots = slots_of<ClientUIFunctions, 51>(ui::ClientLibEvents::ui_functions());
    const auto rare_slots = slots_of<ClientUIFunctionsRare, 66>(ui::ClientLibEvents::rare_functions());
    void* const noop = ui::ClientLibEvents::shared_noop();

    // Slots are counted from 0. Of the 51 here, 15 are null and 1 is the shared no-op, which
    // leaves 35; of the 66 rare ones, 2 are null and 27 no-ops, which leaves 37.
    const std::set<std::size_t> ui_null{2, 15, 16, 24, 25, 34, 35, 38, 39, 40, 42, 43, 44, 45, 46};
    const std::set<std::size_t> ui_noop{1};
    const std::set<std::size_t> rare_null{5, 48};
    const std::set<std::size_t> rare_noop{26, 27, 34, 35, 36, 37, 38, 39, 40, 42, 43, 44, 45, 46,
                                          49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 61, 62, 63};
    std::set<void*> functions;
    std::size_t function_slots = 0;
    auto check = [&](const auto& slots, const std::set<std::size_t>& nulls, const std::set<std::size_t>& noops,
                     const char* table) {
        for (std::size_t slot = 0; slot < slots.size(); ++slot) {
            SCOPED_TRACE(std::string(table) + " slot " + std::to_string(slot));
            if (nulls.count(slot)) {
                EXPECT_EQ(slots[slot], nullptr);
            } else if (noops.count(slot)) {
                EXPECT_EQ(slots[slot], noop);
            } else {
                EXPECT_NE(slots[slot], nullptr);
                EXPECT_NE(slots[slot], noop);
                // The set drops duplicates while the counter does not, so two slots sharing one
                // function would give 71 functions for 72 slots.
                functions.insert(slots[slot]);
                ++function_slots;
            }
        }
    };
    check(ui_slots, ui_null, ui_noop, "ClientUIFunctions");
    check(rare_slots, rare_null, rare_noop, "ClientUIFunctionsRare");
    EXPECT_EQ(function_slots, 35u + 37u);
    EXPECT_EQ(functions.size(), 72u);  // every slot function is its own
}

TEST_F(VoiceLibraryBinding, AFailingHandlerIsLoggedAndStaysInsideItsCallback) {
    auto binding = make();
    fakes.voice.add_handler(1, 2);
    ASSERT_TRUE(binding->returnCodes.add(
        [](ui::uint32, ui::string, ui::PropertyMap) { throw std::runtime_error("boom"); }, "abcde", 1));
    fakes.voice.answer(1, 0, "abcde");
    EXPECT_TRUE(log.contains("[error] onServerErrorEvent: the voice library's callback failed: boom"));
    // The entry is gone although its handler threw, so a failure does not leave the return code
    // registered.
    EXPECT_FALSE(binding->returnCodes.contains("abcde"));

    // Without a binding instance a report goes nowhere.
    const auto table = ui::ClientLibEvents::ui_functions();
    // The table is copied out beforehand so that its entry can still be called once the binding is
    // gone; FAIL() reports it if the handler is reached after all.
    ASSERT_TRUE(binding->returnCodes.add([](ui::uint32, ui::string, ui::PropertyMap) { FAIL(); }, "fghij", 1));
    binding = nullptr;
    table.onServerErrorEvent(1, "", 5, "fghij", nullptr);
}

TEST_F(VoiceLibraryBinding, LibraryLogLinesReachTheApplicationLogAtTheirLevel) {
    auto binding = make();
    const auto table = fakes.voice.ui();
    ASSERT_TRUE(table && table->onUserLoggingMessageEvent);
    const std::pair<int, const char*> cases[] = {
        {0, "[critical] line 0"}, {1, "[error] line 1"}, {2, "[warning] line 2"},
        {3, "[debug] line 3"},    {4, "[info] line 4"},  {5, "[trace] line 5"},
    };
    // The levels do not run strictly by severity: 3 is debug and 4 is info, so the mapping has to
    // be checked value by value.
    for (const auto& [level, expected] : cases) {
        const std::string message = "line " + std::to_string(level);
        table->onUserLoggingMessageEvent(message.c_str(), level, "ClientLib", 1, "12:00", "complete");
        EXPECT_TRUE(log.contains(expected)) << expected;
    }
    // Level 6 lies past the last mapped one and is dropped. The final argument, "complete", must
    // not show up for any level, since only the message itself is logged.
    table->onUserLoggingMessageEvent("line 6", 6, "ClientLib", 1, "12:00", "complete");
    EXPECT_FALSE(log.contains("line 6"));
    EXPECT_FALSE(log.contains("complete"));
}

}  // namespace
}  // namespace binding_test
