// Answers of the two lookups made for every arriving container, kept in memory: which stored
// public key an identity signs with under a fingerprint, and which own identity holds the key
// pair a fingerprint names. Only public data is kept, and only found answers. The owner hands in
// the key tables' change count at every use; any change empties the cache, so a removed or
// replaced key is never answered from it. Bounded: when full it starts over. Worker thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypto/Key_Records.h"
#include "identity/Identity_Id.h"

namespace com::corvelant::messenger::lib::keys {

class Key_Lookup_Cache {
public:
    static constexpr std::size_t kDefaultCapacity = 1024;

    explicit Key_Lookup_Cache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // Forgets everything read under another change count of the key tables.
    void follow(uint64_t tables_generation) {
        if (tables_generation == generation_) return;
        clear();
        generation_ = tables_generation;
    }

    const messenger::keys::Public_Key* find_signer(const std::string& fingerprint,
                                                   const identity::Id& identity) const {
        const auto found = entries_.find(fingerprint);
        if (found == entries_.end()) return nullptr;
        for (const auto& [owner, key] : found->second.signers) {
            if (owner == identity) return &key;
        }
        return nullptr;
    }
    void put_signer(const std::string& fingerprint, const identity::Id& identity,
                    const messenger::keys::Public_Key& key) {
        if (find_signer(fingerprint, identity)) return;
        make_room();
        entries_[fingerprint].signers.emplace_back(identity, key);
        ++size_;
    }

    bool holds(const std::string& fingerprint, const identity::Id& identity) const {
        const auto found = entries_.find(fingerprint);
        if (found == entries_.end()) return false;
        for (const auto& holder : found->second.holders) {
            if (holder == identity) return true;
        }
        return false;
    }
    void put_holder(const std::string& fingerprint, const identity::Id& identity) {
        if (holds(fingerprint, identity)) return;
        make_room();
        entries_[fingerprint].holders.push_back(identity);
        ++size_;
    }

    void clear() {
        entries_.clear();
        size_ = 0;
    }
    // Answers kept, never more than the capacity.
    std::size_t size() const { return size_; }

private:
    struct Entry {
        std::vector<std::pair<identity::Id, messenger::keys::Public_Key>> signers;
        std::vector<identity::Id> holders;
    };

    void make_room() {
        if (size_ >= capacity_) clear();
    }

    std::size_t capacity_;
    std::size_t size_ = 0;
    uint64_t generation_ = 0;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace com::corvelant::messenger::lib::keys
