/*
 * Answers revocation queries from whichever lists are published at the moment of the call. The
 * public methods differ only in the member pointer they pass, which picks the account or the
 * certificate list for one of two shared helpers.
 */
#include "revocation/revocation_query.h"

#include <memory>

#include "revocation/revoke_lists.h"

namespace com::corvelant::interfaces {

namespace {
using com::corvelant3::cv_common::Revoke_List;
using com::corvelant3::cv_common::Revoke_Lists;

using List_Of = std::shared_ptr<Revoke_List> Revoke_Lists::*;

uint32_t is_revoked(List_Of which, const Key& key) {
    // Fetched once, so the null test and the lookup use the same published object.
    auto lists = com::corvelant3::cv_common::published_revoke_lists();
    if (!lists || !((*lists).*which)) return LIST_NOT_AVAILABLE;
    return ((*lists).*which)->is_revoked(key) ? KEY_REVOKED : KEY_NOT_REVOKED;
}

Revoked_Filter_Result filter(List_Of which, const std::vector<Key>& keys) {
    Revoked_Filter_Result result;
    auto lists = com::corvelant3::cv_common::published_revoke_lists();
    // The untouched result already carries LIST_NOT_AVAILABLE.
    if (!lists || !((*lists).*which)) return result;
    // The references point into `keys`, so the caller's vector must outlive the result and stay
    // unmodified. An empty input gives KEY_NOT_REVOKED.
    result.revoked = ((*lists).*which)->find_revoked(keys);
    result.status = result.revoked.empty() ? KEY_NOT_REVOKED : KEY_REVOKED;
    return result;
}
}  // namespace

Hideous_Interface& Hideous_Interface::instance() {
    static Hideous_Interface object;
    return object;
}

uint32_t Hideous_Interface::is_id_revoked(const Key& key) const { return is_revoked(&Revoke_Lists::account_ids, key); }

Revoked_Filter_Result Hideous_Interface::filter_revoked_ids(const std::vector<Key>& keys) const {
    return filter(&Revoke_Lists::account_ids, keys);
}

uint32_t Hideous_Interface::is_certificate_key_revoked(const Key& key) const {
    return is_revoked(&Revoke_Lists::certificates, key);
}

Revoked_Filter_Result Hideous_Interface::filter_revoked_certificate_keys(const std::vector<Key>& keys) const {
    return filter(&Revoke_Lists::certificates, keys);
}

}  // namespace com::corvelant::interfaces
