// Revoke_List_Connector: the account manager's view of the voice library's two revocation lists,
// through the process-wide revocation query object, so that the account manager does not depend
// on that library. Every query forwards unchanged; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "revocation/revocation_query.h"

namespace com::corvelant::internal_connector {

using interfaces::Key;
using interfaces::Revoked_Filter_Result;

class IRevoke_List_Conncector {
public:
    virtual ~IRevoke_List_Conncector() = default;
    // 0 revoked, 1 not revoked, 2 no list available (interfaces::KEY_REVOKED ...).
    virtual uint32_t is_id_revoked(const Key& key) const = 0;
    virtual Revoked_Filter_Result filter_revoked_ids(const std::vector<Key>& keys) const = 0;
    virtual uint32_t is_certificate_key_revoked(const Key& key) const = 0;
    virtual Revoked_Filter_Result filter_revoked_certificate_keys(const std::vector<Key>& keys) const = 0;
};

class Revoke_List_Connector final : public IRevoke_List_Conncector {
public:
    // Takes the process-wide query object (made on first use); never frees it.
    Revoke_List_Connector();

    uint32_t is_id_revoked(const Key& key) const override;
    Revoked_Filter_Result filter_revoked_ids(const std::vector<Key>& keys) const override;
    uint32_t is_certificate_key_revoked(const Key& key) const override;
    Revoked_Filter_Result filter_revoked_certificate_keys(const std::vector<Key>& keys) const override;

private:
    const interfaces::Hideous_Interface* m_query;
};

}  // namespace com::corvelant::internal_connector
