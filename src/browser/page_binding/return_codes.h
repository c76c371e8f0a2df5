// The functions waiting for a voice server's answer, by return code. Only the table itself lives
// here: filing and resolving entries comes with the page functions that send such commands.
// Not locked: the binding object serialises its users.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

class ReturnCodeManager {
public:
    using Function = std::function<void(uint32, string, PropertyMap)>;

    virtual ~ReturnCodeManager() = default;

    void add(const std::string& return_code, Function function) { table_[return_code].push_back(std::move(function)); }
    // Destroys every pending function without calling it.
    void clear() { table_.clear(); }
    std::size_t size() const { return table_.size(); }

private:
    std::unordered_map<std::string, std::vector<Function>> table_;
};

}  // namespace com::corvelant::client::ui
