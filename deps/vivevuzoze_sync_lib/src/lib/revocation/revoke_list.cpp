/*
 * Runs a repeating download cycle: the timer's handler starts a fetch, and its completion
 * publishes the new set, arms the timer for the next round and reports the outcome. A failed fetch
 * leaves the previous set in force, so queries keep answering from the last good list. A cache
 * record can seed the set and the due time before the first download, and the same state is
 * written back to one.
 */
#include "revocation/revoke_list.h"

#include "revoke_cache.pb.h"

namespace com::corvelant3::cv_common {

namespace {
using std::chrono::seconds;

int64_t steady_seconds() {
    return std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
int64_t unix_seconds() {
    return std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
// System seconds minus steady seconds: adds to a steady time to give a time since 1970.
int64_t clock_offset() { return unix_seconds() - steady_seconds(); }
}  // namespace

Revoke_List::Revoke_List(boost::asio::io_context& io, std::unique_ptr<IGet_Revocation_List> fetcher,
                         Finished finished, seconds default_refresh, seconds max_interval)
    : m_default_refresh(default_refresh),
      m_max_interval(max_interval),
      m_finished(std::move(finished)),
      m_fetcher(std::move(fetcher)),
      m_timer(io, [this](const boost::system::error_code& ec) { do_request(ec); }) {}

Revoke_List::~Revoke_List() {
    // The timer first, then the fetcher: a running timer handler still uses the fetcher, and a
    // reply that is being handled sees `stopped` and arms nothing.
    m_stopped.store(true);
    m_timer.shutdown();
    m_fetcher.reset();
}

bool Revoke_List::is_revoked(const Revoked_Key& key) const {
    // The local pointer keeps this set alive even if a download replaces it during the lookup.
    // Before the first set arrives every key counts as not revoked.
    auto set = m_revoked.load();
    return set && set->count(key) != 0;
}

std::vector<std::reference_wrapper<const Revoked_Key>> Revoke_List::find_revoked(
    const std::vector<Revoked_Key>& keys) const {
    std::vector<std::reference_wrapper<const Revoked_Key>> out;
    auto set = m_revoked.load();
    if (!set) return out;
    // A key given twice is reported twice, once for each position.
    for (const auto& key : keys)
        if (set->count(key)) out.emplace_back(key);
    return out;
}

void Revoke_List::check_refresh() { m_timer.run_if_due(); }

void Revoke_List::do_request(const boost::system::error_code& ec) {
    // A cancelled wait also ends here, with operation_aborted; without this test, pausing or
    // rescheduling would start a download.
    if (ec) return;
    m_fetcher->get_list([this](std::shared_ptr<const Revoked_Set> set, seconds interval) { on_list(std::move(set), interval); },
                        m_default_refresh);
}

void Revoke_List::on_list(std::shared_ptr<const Revoked_Set> set, seconds interval) {
    const bool success = set != nullptr;
    uint32_t failures = 0;
    if (success) {
        m_revoked.store(std::move(set));
        m_failures.store(0);
        m_last_success.store(steady_seconds());
    } else {
        // fetch_add returns the count before the addition, so the third failure in a row yields 3.
        failures = m_failures.fetch_add(1) + 1;
    }
    // The cap applies after failures too: an interval of 86400 s with a maximum of 3600 s waits
    // 3600 s.
    if (!m_stopped.load()) m_timer.schedule_in(std::min(interval, m_max_interval).count());
    if (m_finished) m_finished(success, failures);
}

void Revoke_List::restore_from_cache(const com::corvelant::proto::revocation::RevokeListCachedData& record) {
    if (record.last_download_success() == 0) return;
    // Wrapping arithmetic: the stored value is outside input, and a download from before this
    // boot lies before the steady clock's zero.
    m_last_success.store(static_cast<int64_t>(record.last_download_success() -
                                              static_cast<uint64_t>(clock_offset())));
    const uint64_t soon = static_cast<uint64_t>(unix_seconds()) + 1;
    uint64_t next = record.expiration_timestamp();
    // The first test keeps the unsigned subtraction from wrapping. At time 1000 with a maximum of
    // 3600 s, expirations from 1001 to 4601 are kept; 0 or 9000 becomes 1001.
    if (next < soon || next - soon > static_cast<uint64_t>(m_max_interval.count())) next = soon;
    m_timer.schedule_at(next);
    m_revoked.store(make_revoked_set(record.cache_entry()));
}

std::unique_ptr<com::corvelant::proto::revocation::RevokeListCachedData> Revoke_List::make_cache_record() const {
    auto record = std::make_unique<com::corvelant::proto::revocation::RevokeListCachedData>();
    auto set = m_revoked.load();
    // Without a set the record stays at its defaults, and its zero success time makes
    // restore_from_cache() ignore it.
    if (!set) return record;
    record->set_expiration_timestamp(m_timer.expiry_unix_seconds());
    // Undoes the conversion made on restoring. With an offset of 999,900, a download at 999,000 is
    // held as -900 and comes back as 999,000; the unsigned sum wraps to the right value.
    record->set_last_download_success(static_cast<uint64_t>(m_last_success.load()) +
                                      static_cast<uint64_t>(clock_offset()));
    for (const auto& key : *set) record->add_cache_entry(key.key.data(), key.key.size());
    return record;
}

void Revoke_List::stop() {
    // Set before the cancels, so that a completion they bring about finds the flag and arms no new
    // wait.
    m_stopped.store(true);
    m_timer.cancel();
    m_fetcher->cancel();
}

void Revoke_List::pause() {
    m_timer.cancel();
    m_fetcher->cancel();
}

// If the due time passed during the pause, or none was ever set, this leads straight to a
// download.
void Revoke_List::resume() { m_timer.resume(); }

}  // namespace com::corvelant3::cv_common
