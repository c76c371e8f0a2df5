#include "page_binding/return_codes.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace com::corvelant::client::ui {

bool ReturnCodeManager::add(Function function, const std::string& key, uint64 connection_id) {
    if (key.empty() || !function) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = pending_[key];
    if (entry.functions.empty()) entry.connection_id = connection_id;
    entry.functions.push_back(std::move(function));
    return entry.functions.size() == 1;
}

void ReturnCodeManager::run(std::vector<Function>& functions, uint32 error, const string& message,
                            const PropertyMap& extra) {
    for (auto& function : functions) function(error, message, extra);
}

void ReturnCodeManager::invoke(const std::string& key, uint32 error, const string& message, const PropertyMap& extra) {
    std::vector<Function> functions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = pending_.find(key);
        if (found == pending_.end()) return;
        functions = std::move(found->second.functions);
        pending_.erase(found);
    }
    run(functions, error, message, extra);
}

ReturnCodeManager::Answered ReturnCodeManager::answer_from(uint64 connection_id, const std::string& key, uint32 error,
                                                          const string& message, const PropertyMap& extra) {
    std::vector<Function> functions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = pending_.find(key);
        if (found == pending_.end()) return Answered::nothing_waiting;
        if (found->second.connection_id != connection_id) return Answered::other_connection;
        functions = std::move(found->second.functions);
        pending_.erase(found);
    }
    run(functions, error, message, extra);
    return Answered::completed;
}

void ReturnCodeManager::invoke_connection(uint64 connection_id, uint32 error) {
    std::vector<std::vector<Function>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.connection_id == connection_id) {
                taken.push_back(std::move(it->second.functions));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& functions : taken) run(functions, error, {}, {});
}

bool ReturnCodeManager::drop(const std::string& key) {
    std::vector<Function> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = pending_.find(key);
    if (found == pending_.end()) return false;
    dropped = std::move(found->second.functions);
    pending_.erase(found);
    return true;
}

bool ReturnCodeManager::contains(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.count(key) != 0;
}

void ReturnCodeManager::clear() {
    std::unordered_map<std::string, Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(pending_);
    }
    // The functions (and the frames their reply handles hold) are released outside the lock.
}

std::size_t ReturnCodeManager::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

namespace {

constexpr std::string_view kIdAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
static_assert(kIdAlphabet.size() == 62);

class SeededSource final : public RandomIdSource {
public:
    SeededSource() {
        std::array<std::uint32_t, 8> seed{};
        auto* bytes = reinterpret_cast<unsigned char*>(seed.data());
        std::size_t filled = 0;
        while (filled < sizeof(seed)) {
            const ssize_t got = getrandom(bytes + filled, sizeof(seed) - filled, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "getrandom");
            }
            filled += static_cast<std::size_t>(got);
        }
        std::seed_seq sequence(seed.begin(), seed.end());
        engine_.seed(sequence);
    }
    std::uint32_t next() override { return static_cast<std::uint32_t>(engine_()); }

private:
    std::mt19937 engine_;
};

// Adapts a RandomIdSource to the standard's uniform random bit generator.
struct SourceBits {
    using result_type = std::uint32_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xffffffffu; }
    result_type operator()() { return source.next(); }
    RandomIdSource& source;
};

}  // namespace

std::unique_ptr<RandomIdSource> make_seeded_random_id_source() { return std::make_unique<SeededSource>(); }

std::string make_random_id(unsigned int length, RandomIdSource& source) {
    SourceBits bits{source};
    std::uniform_int_distribution<std::size_t> position(0, kIdAlphabet.size() - 1);
    std::string id;
    id.reserve(length);
    for (unsigned int i = 0; i < length; ++i) id.push_back(kIdAlphabet[position(bits)]);
    return id;
}

std::string make_random_id(unsigned int length) {
    static std::mutex mutex;
    static const std::unique_ptr<RandomIdSource> source = make_seeded_random_id_source();
    std::lock_guard<std::mutex> lock(mutex);
    return make_random_id(length, *source);
}

}  // namespace com::corvelant::client::ui
