/*
 * Keeps one atomic shared pointer in a function-local static, built on first use and null until
 * something is published, so loads and stores need no mutex.
 */
#include "revocation/revoke_lists.h"

#include <atomic>

namespace com::corvelant3::cv_common {

namespace {
std::atomic<std::shared_ptr<const Revoke_Lists>>& published() {
    static std::atomic<std::shared_ptr<const Revoke_Lists>> holder;
    return holder;
}
}  // namespace

std::shared_ptr<const Revoke_Lists> published_revoke_lists() { return published().load(); }

void publish_revoke_lists(std::shared_ptr<const Revoke_Lists> lists) { published().store(std::move(lists)); }

}  // namespace com::corvelant3::cv_common
