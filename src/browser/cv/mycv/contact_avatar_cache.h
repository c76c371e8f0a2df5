// The pieces of the avatar glue that work on texts only: the contact avatar cache as the settings
// file keeps it (JSON, one object per contact whose members are the decimal states), the bounds
// the cache keeps, the avatar text of a voice server's client property, and the page's state
// numbers. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace com::corvelant::client::ui::avatars {

// (state, image address) pairs, in the order they came.
using Avatar_List = std::vector<std::pair<std::uint32_t, std::string>>;
// Contact id -> its avatars.
using Contacts_Avatars = std::unordered_map<std::string, Avatar_List>;

// What the cache holds at most: contacts, pairs per contact, bytes per address.
inline constexpr std::size_t kMaxCachedContacts = 10'000;
inline constexpr std::size_t kMaxPairsPerContact = 5;
inline constexpr std::size_t kMaxAddressBytes = 2 * 1024;
// How much of a client property's avatar text is read: bytes, then pairs.
inline constexpr std::size_t kMaxPropertyBytes = 4 * 1024;
inline constexpr std::size_t kMaxPropertyPairs = 8;

// The compact JSON of the cache: members sorted, contacts with an empty list left out, the first
// pair of a state kept when a list repeats it.
std::string contacts_avatars_to_json(const Contacts_Avatars& cache);
// The cache of a stored text; nothing when the text is not JSON of that shape (a member name that
// is not a decimal 32-bit number, a value that is not a text, ...). Pairs come sorted by state.
std::optional<Contacts_Avatars> contacts_avatars_from_json(std::string_view text);

// True when a list may enter the cache: at most kMaxPairsPerContact pairs and no address longer
// than kMaxAddressBytes.
bool fits_cache(const Avatar_List& list);
// Puts each (id, list) into the cache in order: an empty list removes the contact; a list that does
// not fit, or a new contact while the cache is full, is left out (the old entry stays). False when
// anything was left out.
bool apply_contact_avatars(Contacts_Avatars& cache, const std::vector<std::pair<std::string, Avatar_List>>& entries);

// The pairs of a client property's avatar text "state,address[,...];state,address...": nothing when
// a part has fewer than two fields or its first is not a decimal 32-bit number. Only the first
// kMaxPropertyBytes bytes and the first kMaxPropertyPairs parts are read.
std::optional<Avatar_List> parse_client_property_avatars(std::string_view text);

// A decimal unsigned 32-bit number with nothing else around it.
std::optional<std::uint32_t> parse_state_number(std::string_view text);

// The page's number for an avatar state of the account service: online 1, away 2, do not
// disturb 3, every other 0.
std::uint32_t page_state(std::uint32_t state);

}  // namespace com::corvelant::client::ui::avatars
