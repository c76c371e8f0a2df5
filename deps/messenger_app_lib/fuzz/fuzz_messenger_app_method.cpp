// The page's call path with hostile input: a method name and parameters (both as raw text through
// the base64 gate, and base64-encoded so that the bytes reach the parsers) into the method table
// over the real web functions while logged out. Every call must be answered by exactly one record
// carrying its return id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/Callback_Queue.h"
#include "app/Program_Callbacks.h"
#include "app/Program_Method.h"
#include "app/WebFunctions.h"
#include "app/WebFunctions_MyCv.h"
#include "corvelant_common_lib/src/encryption/base64.h"

namespace {

struct Table {
    messenger::web::Callback_Queue queue;
    messenger::web::Program_Callbacks callbacks{queue};
    messenger::web::WebFunctions web{callbacks, messenger::web::Program_Config{}};
    messenger::web::WebFunctions_MyCv mycv{web};
    messenger::web::Program_Method methods{queue, web, mycv};
};

void expect_one_answer(Table& table, const std::string& return_id) {
    if (table.queue.size() != 1) std::abort();
    messenger::web::Callback_Data record;
    table.queue.poll_callback(record);
    if (!record.valid || record.return_id != return_id) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Table table;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    const std::string name = input.substr(0, cut);
    const std::string rest = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    table.methods.call(name, rest, "js_1");
    expect_one_answer(table, "js_1");
    table.methods.call(name, corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()),
                       "js_2");
    expect_one_answer(table, "js_2");
    return 0;
}
