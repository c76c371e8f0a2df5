#include "vivevuzoze_sync_client_lib/src/lib/account/revoke_list_connector.h"

namespace com::corvelant::internal_connector {

Revoke_List_Connector::Revoke_List_Connector() : m_query(&interfaces::Hideous_Interface::instance()) {}

uint32_t Revoke_List_Connector::is_id_revoked(const Key& key) const { return m_query->is_id_revoked(key); }

Revoked_Filter_Result Revoke_List_Connector::filter_revoked_ids(const std::vector<Key>& keys) const {
    return m_query->filter_revoked_ids(keys);
}

uint32_t Revoke_List_Connector::is_certificate_key_revoked(const Key& key) const {
    return m_query->is_certificate_key_revoked(key);
}

Revoked_Filter_Result Revoke_List_Connector::filter_revoked_certificate_keys(const std::vector<Key>& keys) const {
    return m_query->filter_revoked_certificate_keys(keys);
}

}  // namespace com::corvelant::internal_connector
