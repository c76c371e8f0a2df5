#include "client/dns_error.h"

#include <ares.h>

namespace com::corvelant::cvdns {

const char* dns_error_category_t::name() const noexcept { return "com::corvelant::corvedns::dns"; }

std::string dns_error_category_t::message(int value) const {
    if (value >= 0 && value <= 24) return ares_strerror(value);
    if (value == no_usable_records) return "The resolved dns name produced no (usable) records";
    return "Unknown error";
}

std::error_condition dns_error_category_t::default_error_condition(int value) const noexcept {
    if (value >= 0 && value <= 24) return {0, *this};
    if (value == no_usable_records) return {1, *this};
    return {2, *this};
}

const dns_error_category_t& dns_error_category() {
    static const dns_error_category_t instance;
    return instance;
}

}  // namespace com::corvelant::cvdns
