// Revoke_List: one signed list of revoked 32-byte ed25519 public keys, kept in memory, downloaded
// again whenever it falls due, saved to and restored from a cache record.
//
// States: created (no set, timer idle) -> waiting (timer armed) <-> downloading; pause() keeps
// the due time, resume() waits for it again; stop() is final (a download in flight still
// reports through `finished`, but nothing is scheduled after it).
//
// The published set is complete before it is published and never changed afterwards, so the
// queries (any thread) only copy a shared pointer under a short lock. Downloads and their completions
// run on the I/O context's threads, or on the caller's thread from check_refresh(). The list may
// be destroyed while its I/O context runs (it waits for a handler of its own that is running),
// but must be destroyed before that I/O context is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "corvelant_common_lib/src/encryption/generic_key.h"
#include "revocation/refresh_timer.h"
#include "threads/background_action.h"

namespace com::corvelant::proto::revocation {
class RevokeListCachedData;
}

namespace com::corvelant3::cv_common {

using Revoked_Key = cv3cert::Public_Key;
using Revoked_Set = std::unordered_set<Revoked_Key>;

// One download of one list.
class IGet_Revocation_List {
public:
    // A verified set, or null on failure; the interval after which to download again.
    using Callback = std::function<void(std::shared_ptr<const Revoked_Set>, std::chrono::seconds)>;

    virtual ~IGet_Revocation_List() = default;
    // Starts a download; the callback runs once when it ends, unless the request could not even
    // be started.
    virtual void get_list(Callback callback, std::chrono::seconds default_interval) = 0;
    // Cancels every download in flight; the fetcher stays usable.
    virtual void cancel() = 0;
};

class Revoke_List : public IBackground_Action {
public:
    // After every download attempt: whether a verified set came, and the count of consecutive
    // failed attempts (0 after a success).
    using Finished = std::function<void(bool success, uint32_t failures)>;

    // Downloads nothing and arms nothing: restore_from_cache() or check_refresh() start it.
    Revoke_List(boost::asio::io_context& io, std::unique_ptr<IGet_Revocation_List> fetcher, Finished finished,
                std::chrono::seconds default_refresh, std::chrono::seconds max_interval);
    ~Revoke_List() override;

    bool is_revoked(const Revoked_Key& key) const;
    // The given keys that are on the list, in the given order, as references into `keys`.
    std::vector<std::reference_wrapper<const Revoked_Key>> find_revoked(const std::vector<Revoked_Key>& keys) const;

    // Downloads now when no due time lies in the future; otherwise keeps waiting for it.
    void check_refresh();
    // Takes a cached list (ignored when its last_download_success is 0) and schedules the next
    // download at its expiration, or 1 s from now when that is past or beyond max_interval.
    void restore_from_cache(const com::corvelant::proto::revocation::RevokeListCachedData& record);
    // All zero when no set is published.
    std::unique_ptr<com::corvelant::proto::revocation::RevokeListCachedData> make_cache_record() const;

    void stop();
    void pause() override;
    void resume() override;

    // Seconds since 1970 of the next download; 0 when none was scheduled.
    uint64_t next_download_unix_seconds() const { return m_timer.expiry_unix_seconds(); }
    uint32_t failures() const { return m_failures.load(); }
    std::shared_ptr<const Revoked_Set> revoked() const { return m_revoked.load(); }

private:
    void do_request(const boost::system::error_code& ec);
    void on_list(std::shared_ptr<const Revoked_Set> set, std::chrono::seconds interval);

    const std::chrono::seconds m_default_refresh;
    const std::chrono::seconds m_max_interval;
    Finished m_finished;
    // The published set, swapped under a lock. Not std::atomic<std::shared_ptr>: GCC 12's
    // library ends a load with a relaxed release of its internal lock, so the load is not ordered
    // before the next store's write (a data race that ThreadSanitizer reports).
    class Published_Set {
    public:
        std::shared_ptr<const Revoked_Set> load() const {
            std::lock_guard<std::mutex> guard(m_lock);
            return m_set;
        }
        void store(std::shared_ptr<const Revoked_Set> set) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_set.swap(set);  // the old set is freed after the lock is released
        }

    private:
        mutable std::mutex m_lock;
        std::shared_ptr<const Revoked_Set> m_set;
    };
    Published_Set m_revoked;
    std::atomic<uint32_t> m_failures{0};
    std::atomic<int64_t> m_last_success{0};  // steady-clock seconds; 0 = never
    std::atomic<bool> m_stopped{false};
    std::unique_ptr<IGet_Revocation_List> m_fetcher;
    Refresh_Timer m_timer;
};

// A set of the 32-byte entries among `entries` (other lengths are skipped).
template <typename Entries>
std::shared_ptr<const Revoked_Set> make_revoked_set(const Entries& entries) {
    auto set = std::make_shared<Revoked_Set>();
    for (const auto& entry : entries)
        if (entry.size() == 32) set->insert(Revoked_Key::held(reinterpret_cast<const uint8_t*>(entry.data())));
    return set;
}

}  // namespace com::corvelant3::cv_common
