/*
 * Decodes a URL path, resolves it on disk and accepts it if the resolved path still begins with
 * the base folder. Decoding comes before resolving, so that an escaped ".." is judged as the ".."
 * it stands for. cvic_file_path first narrows the base to one host folder and then goes the same
 * way; has_traversal is a plain text test on undecoded input and takes no part in that path.
 */
#include "resource_handlers/scheme_paths.h"

#include <system_error>

namespace com::corvelant::client::ui {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Compares whole path components, not text, so "/base2" is not inside "/base". The folder itself
// counts as inside. Both paths must already be resolved, since ".." is compared here like any
// other name.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& candidate) {
    auto f = folder.begin(), c = candidate.begin();
    for (; f != folder.end(); ++f, ++c) {
        if (f->empty()) continue;  // a trailing separator of the folder
        if (c == candidate.end() || *f != *c) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must exist: in "/bad%2" the '%' is at 4 and the size is 6, so 4 + 2 >= 6
        // refuses it.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0') return std::nullopt;
        out.push_back(c);
        i += 2;
    }
    return out;
}

std::optional<std::filesystem::path> confine_to_folder(const std::filesystem::path& base_folder,
                                                       std::string_view url_path) {
    auto decoded = percent_decode(url_path);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    // Joining a path that starts with '/' would replace the base instead of extending it, so the
    // slashes go first, after decoding: "/%2Fetc" becomes "//etc" and then "etc".
    std::string_view relative = *decoded;
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);

    std::error_code error;
    const std::filesystem::path base = std::filesystem::canonical(base_folder, error);
    if (error) return std::nullopt;
    // weakly_canonical resolves "..", "." and every symbolic link of the part that exists.
    const std::filesystem::path candidate = std::filesystem::weakly_canonical(base / relative, error);
    if (error || !inside(base, candidate)) return std::nullopt;
    return candidate;
}

bool has_traversal(std::string_view host, std::string_view path) {
    for (std::string_view part : {host, path})
        if (part.find("../") != std::string_view::npos || part.find("..\\") != std::string_view::npos) return true;
    return false;
}

std::optional<std::filesystem::path> cvic_file_path(const std::filesystem::path& cache_folder, std::string_view host,
                                                    std::string_view url_path) {
    if (host.empty()) return std::nullopt;
    for (char c : host)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return std::nullopt;
    return confine_to_folder(cache_folder / std::string(host), url_path);
}

}  // namespace com::corvelant::client::ui
