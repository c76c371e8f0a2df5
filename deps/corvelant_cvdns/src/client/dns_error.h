// The error category of the lookup's DNS stages: resolver status codes 0..24 and the lookup's own
// value no_usable_records.
#pragma once

#include <system_error>

namespace com::corvelant::cvdns {

enum dns_errc : int {
    dns_cancelled = 24,
    no_usable_records = 1000,
};

class dns_error_category_t final : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
    std::error_condition default_error_condition(int value) const noexcept override;
};

const dns_error_category_t& dns_error_category();

inline std::error_code make_dns_error(int value) { return {value, dns_error_category()}; }

}  // namespace com::corvelant::cvdns
