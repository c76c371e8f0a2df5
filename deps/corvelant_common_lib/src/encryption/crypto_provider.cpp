/*
 * Feeds an mbedTLS CTR-DRBG from an entropy source, getrandom by default, and hands out its
 * output. The constructor probes the source, seeds the generator and then turns on prediction
 * resistance, so every later request goes back to the source through entropy_callback. Requests
 * share one generator under a lock, and random_bytes turns a false result into an exception.
 */
#include "corvelant_common_lib/src/encryption/crypto_provider.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/error.h>

namespace {

// getrandom may deliver less than asked or be interrupted by a signal, so the loop goes on until
// the buffer is full. On failure errno is left for the constructor to report.
bool getrandom_all(uint8_t* out, size_t length) {
    while (length > 0) {
        ssize_t got = getrandom(out, length, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

int entropy_callback(void* source, unsigned char* out, size_t length) {
    auto& fn = *static_cast<Entropy_Source*>(source);
    return fn(out, length) ? 0 : MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
}

}  // namespace

// The generator keeps a pointer to source, so both live in one heap object whose address does not
// change.
struct Cryptlib::State {
    Entropy_Source source;
    std::mutex lock;  // the generator is not reentrant
    mbedtls_ctr_drbg_context drbg;
    State() { mbedtls_ctr_drbg_init(&drbg); }
    ~State() { mbedtls_ctr_drbg_free(&drbg); }
};

Cryptlib::Cryptlib() : Cryptlib(Entropy_Source(getrandom_all)) {}

Cryptlib::Cryptlib(Entropy_Source source) : m_state(std::make_unique<State>()) {
    m_state->source = std::move(source);
    // Acquisition: the source must answer before anything is seeded from it.
    uint8_t probe[16];
    if (!m_state->source || !m_state->source(probe, sizeof probe)) {
        // EIO stands in when a source fails without setting errno.
        int err = errno != 0 ? errno : EIO;
        throw std::system_error(err, std::system_category(), "Cannot acquire CSP context");
    }
    static const char personalisation[] = "corvelant native provider";
    // The length leaves out the string's terminating zero.
    int rc = mbedtls_ctr_drbg_seed(&m_state->drbg, entropy_callback, &m_state->source,
                                   reinterpret_cast<const unsigned char*>(personalisation),
                                   sizeof personalisation - 1);
    if (rc == 0) {
        // Every request draws fresh entropy first, so a failing source shows at once.
        mbedtls_ctr_drbg_set_prediction_resistance(&m_state->drbg, MBEDTLS_CTR_DRBG_PR_ON);
    } else {
        char text[128];
        mbedtls_strerror(rc, text, sizeof text);
        throw std::runtime_error(text);
    }
}

// Defined here because State has to be complete where the unique_ptr deletes it.
Cryptlib::~Cryptlib() = default;

// mbedTLS refuses requests above its maximum, so longer ones are split. The lock is held for the
// whole request, and after false the start of the buffer may already be written.
bool Cryptlib::generate(uint8_t* out, size_t length) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    while (length > 0) {
        size_t piece = length < MBEDTLS_CTR_DRBG_MAX_REQUEST ? length : MBEDTLS_CTR_DRBG_MAX_REQUEST;
        if (mbedtls_ctr_drbg_random(&m_state->drbg, out, piece) != 0) return false;
        out += piece;
        length -= piece;
    }
    return true;
}

namespace corvenative_crypto {

void init_provider(std::shared_ptr<Cryptlib>& provider) { provider = std::make_shared<Cryptlib>(); }

void random_bytes(Cryptlib& provider, uint8_t* out, size_t length) {
    // An empty vector's data() may be null, so nothing is passed on.
    if (length == 0) return;
    if (!provider.generate(out, length)) {
        throw std::system_error(EIO, std::system_category(), "Cannot create random bytes");
    }
}

std::vector<uint8_t> random_bytes(Cryptlib& provider, size_t count) {
    std::vector<uint8_t> out(count);
    random_bytes(provider, out.data(), count);
    return out;
}

}  // namespace corvenative_crypto
