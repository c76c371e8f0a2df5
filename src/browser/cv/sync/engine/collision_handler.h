// The open sync collisions: one entry per item waiting for the user's choice, identical
// bookmarks solved at once without the user.
//
// add_collision examines a reported collision: 0 an entry is made (replacing the item's older
// one), 1 it cannot be used (empty, undecodable, typeless, or sides of different classes; one
// WARNING line), 2 both sides are equal bookmarks and the automatic solution (use the local
// item) ran. The completion runs under the handler's mutex.
//
// Threads: add_collision on the sync library's thread, the rest on any thread. One mutex guards
// the entries; solved, remove_item and clear take it unless this thread already holds it (the
// automatic solution reaches solved from inside add_collision). Lock order: the listener
// registry first, then this mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cv/sync/items/ui_items.h"
#include "values/values.h"

namespace com::corvelant::client::ui::sync {

namespace cs = ::com::corvelant::sync;

enum Collision_Parse_Result : int { Collision_Entered = 0, Collision_Unusable = 1, Collision_Solved_Automatically = 2 };

struct Collision_Releaser {
    void operator()(cs::IConst_Collision* c) const {
        if (c) c->release();
    }
};

struct Collision_Entry {
    std::unique_ptr<Item> local;   // empty for classes without a page-side form
    std::unique_ptr<Item> remote;
    int32_t first_option = 0;
    int32_t second_option = 0;
    std::unique_ptr<cs::IConst_Collision, Collision_Releaser> collision;
};

class Collision_Handler {
public:
    using Auto_Solve = std::function<void(const cs::IConst_Collision&)>;
    using Entries = std::map<std::string, Collision_Entry>;

    explicit Collision_Handler(Auto_Solve auto_solve);
    ~Collision_Handler();
    Collision_Handler(const Collision_Handler&) = delete;
    Collision_Handler& operator=(const Collision_Handler&) = delete;

    void add_collision(const cs::IConst_Collision& collision, const std::function<void(Collision_Parse_Result)>& done);
    // Drops the first entry whose collision equals `collision`; then calls `on_empty` when none is left.
    void solved(const cs::IConst_Collision& collision, const std::function<void()>& on_empty);
    void remove_item(const std::string& item_uuid);
    void clear();
    size_t size();
    // Runs `reader` over the entries under the handler's mutex.
    void read_entries(const std::function<void(const Entries&)>& reader);

    // Examination alone, for tests and callers that only need the verdict; no entry is made.
    static Collision_Parse_Result examine(const cs::IConst_Collision& collision, std::string& item_uuid,
                                          bool& equal_bookmarks);

private:
    class Guard {
    public:
        explicit Guard(Collision_Handler& handler);
        ~Guard();

    private:
        Collision_Handler& handler_;
        bool locked_ = false;
    };

    static Collision_Entry build_entry(const cs::IConst_Collision& collision);

    Entries entries_;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    Auto_Solve auto_solve_;
};

}  // namespace com::corvelant::client::ui::sync
