/*
 * Lets callers compare operating-system error codes with a small set of named file conditions.
 * Comparing a std::error_code with an Error_Condition goes through make_error_condition to the
 * condition's category, whose equivalent() maps the errno with condition_of_errno. A second
 * category carries the end of file, which has no errno of its own. Each category is one
 * function-local static, because the standard library tells categories apart by address.
 */
#include "corvelant_common_lib/src/filetransfer/asyncfile_error.h"

#include <cerrno>
#include <string>

namespace com::corvelant::asyncfile {

namespace {

class Error_Category_t final : public std::error_category {
public:
    const char* name() const noexcept override { return "com::corvelant::asyncfile::error_category"; }

    std::string message(int value) const override {
        switch (static_cast<Error_Condition>(value)) {
            case Error_Condition::file_invalid_name: return "file_invalid_name";
            case Error_Condition::file_invalid_permissions: return "file_invalid_permissions";
            case Error_Condition::file_already_exists: return "file_already_exists";
            case Error_Condition::file_not_found: return "file_not_found";
            case Error_Condition::file_io_error: return "file_io_error";
            case Error_Condition::file_invalid_path: return "file_invalid_path";
            case Error_Condition::file_invalid_size: return "file_invalid_size";
            case Error_Condition::file_already_in_use: return "file_already_in_use";
            case Error_Condition::file_no_space_left_on_device: return "file_no_space_left_on_device";
            case Error_Condition::file_exceeds_file_system_maximum_size:
                return "file_exceeds_file_system_maximum_size";
            case Error_Condition::file_canceled: return "file_canceled";
        }
        return "Unknown error";
    }

    bool equivalent(const std::error_code& code, int condition) const noexcept override {
        // Numbers from other categories are not errno values. Io_Status::end_of_file is 1, for
        // example, which is also EPERM, and without this test it would match
        // file_invalid_permissions.
        if (code.category() != std::system_category() && code.category() != std::generic_category()) return false;
        // An errno without a mapping gives 0, which equals no enumerator because they start at
        // 2048.
        return condition_of_errno(code.value()) == condition;
    }
};

class Io_Category_t final : public std::error_category {
public:
    const char* name() const noexcept override { return "com::corvelant::asyncfile::io"; }
    std::string message(int value) const override {
        return value == static_cast<int>(Io_Status::end_of_file) ? "end of file" : "Unknown error";
    }
};

}  // namespace

const std::error_category& error_category() {
    static const Error_Category_t category;
    return category;
}

std::error_condition make_error_condition(Error_Condition value) {
    return {static_cast<int>(value), error_category()};
}

// Several errno values may share a condition: EACCES and EPERM both give 2049, so a caller cannot
// tell them apart afterwards.
int condition_of_errno(int error) {
    using C = Error_Condition;
    switch (error) {
        case ENOENT: return static_cast<int>(C::file_not_found);
        case ENOTDIR: return static_cast<int>(C::file_invalid_path);
        case EACCES:
        case EPERM: return static_cast<int>(C::file_invalid_permissions);
        case EEXIST: return static_cast<int>(C::file_already_exists);
        case ENOSPC:
        case EDQUOT: return static_cast<int>(C::file_no_space_left_on_device);
        case ENAMETOOLONG: return static_cast<int>(C::file_invalid_name);
        case EFBIG: return static_cast<int>(C::file_invalid_size);
        case EBUSY:
        case ETXTBSY: return static_cast<int>(C::file_already_in_use);
        case ECANCELED: return static_cast<int>(C::file_canceled);
        default: return 0;
    }
}

const std::error_category& io_category() {
    static const Io_Category_t category;
    return category;
}

// Found by argument-dependent lookup, which together with the is_error_code_enum specialisation
// lets an Io_Status convert to std::error_code.
std::error_code make_error_code(Io_Status value) { return {static_cast<int>(value), io_category()}; }

}  // namespace com::corvelant::asyncfile
