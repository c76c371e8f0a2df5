// The local key in the desktop's Secret Service, through libsecret's synchronous calls.
#include <libsecret/secret.h>

#include "cv/sync/local_key/local_key.h"

namespace com::corvelant::client::ui::sync {
namespace {

// The schema and both libsecret calls below use this one name; libsecret checks the attributes
// passed against the schema, so a name in only one place would make the calls fail.
constexpr const char* kFolderAttribute = "data_folder";

// Built on the first call and kept for the life of the process, so the returned pointer never
// dangles. Initialisation of a local static is thread-safe, which matters because calls can come
// from a worker thread.
const SecretSchema* local_key_schema() {
    static const SecretSchema schema = [] {
        // Zeroing leaves the second attribute's name null, and that null ends the attribute list.
        SecretSchema s{};
        s.name = "com.corvelant.client.LocalKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = kFolderAttribute;
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// Takes ownership of `error` and frees it after copying the message, so the caller must not use
// the pointer again.
std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

class Secret_Service_Source final : public Local_Key_Source {
public:
    Key_Lookup lookup(const std::filesystem::path& data_folder) override {
        Key_Lookup result;
        GError* error = nullptr;
        // A null result means either "no such item" or "failed", so `error` has to be looked at
        // first. The closing null ends the variable argument list.
        gchar* secret = secret_password_lookup_sync(local_key_schema(), nullptr, &error, kFolderAttribute,
                                                    data_folder.c_str(), nullptr);
        if (error) {
            result.error = take_error(error);
            if (secret) secret_password_free(secret);
            return result;
        }
        if (!secret) {
            result.status = Key_Lookup::Missing;
            return result;
        }
        result.status = Key_Lookup::Found;
        result.key_text = secret;
        secret_password_free(secret);  // wipes the copy libsecret made
        return result;
    }

    bool store(const std::filesystem::path& data_folder, const std::string& key_text, std::string& error_text) override {
        GError* error = nullptr;
        // An item with the same attributes is replaced, so a folder keeps one item in this
        // collection.
        const gboolean ok = secret_password_store_sync(local_key_schema(), SECRET_COLLECTION_DEFAULT,
                                                       "Corvelant local key", key_text.c_str(), nullptr, &error,
                                                       kFolderAttribute, data_folder.c_str(), nullptr);
        if (error) {
            error_text = take_error(error);
            return false;
        }
        if (!ok) error_text = "not stored";
        return ok;
    }
};

}  // namespace

std::shared_ptr<Local_Key_Source> make_secret_service_key_source() { return std::make_shared<Secret_Service_Source>(); }

}  // namespace com::corvelant::client::ui::sync
