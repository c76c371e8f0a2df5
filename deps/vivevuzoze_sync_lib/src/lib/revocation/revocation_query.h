// The account side's window onto the published revocation lists: whether keys are revoked,
// without knowing where the lists live or whether they exist yet. Stateless; every query looks
// the lists up afresh. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "corvelant_common_lib/src/encryption/generic_key.h"

namespace com::corvelant::interfaces {

using Key = com::corvelant3::cv3cert::Public_Key;

// Query status.
constexpr uint32_t KEY_REVOKED = 0;        // the key, or at least one of the keys, is on the list
constexpr uint32_t KEY_NOT_REVOKED = 1;    // none is (also while the list is not loaded yet)
constexpr uint32_t LIST_NOT_AVAILABLE = 2; // no lists published, or no such list

struct Revoked_Filter_Result {
    // The revoked keys among the given ones, in the given order, as references into the
    // caller's list; empty unless the status is KEY_REVOKED.
    std::vector<std::reference_wrapper<const Key>> revoked;
    uint32_t status = LIST_NOT_AVAILABLE;
};

class IHideous_Interface {
public:
    virtual ~IHideous_Interface() = default;
    virtual uint32_t is_id_revoked(const Key& key) const = 0;
    virtual Revoked_Filter_Result filter_revoked_ids(const std::vector<Key>& keys) const = 0;
    virtual uint32_t is_certificate_key_revoked(const Key& key) const = 0;
    virtual Revoked_Filter_Result filter_revoked_certificate_keys(const std::vector<Key>& keys) const = 0;
};

class Hideous_Interface final : public IHideous_Interface {
public:
    // The process-wide object, made on first use.
    static Hideous_Interface& instance();

    uint32_t is_id_revoked(const Key& key) const override;
    Revoked_Filter_Result filter_revoked_ids(const std::vector<Key>& keys) const override;
    uint32_t is_certificate_key_revoked(const Key& key) const override;
    Revoked_Filter_Result filter_revoked_certificate_keys(const std::vector<Key>& keys) const override;
};

}  // namespace com::corvelant::interfaces
