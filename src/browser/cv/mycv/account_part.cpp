/*
 * Turns the page's account calls into calls on one MyCorvelant::Account and keeps no state beyond
 * a reference to it. A method passes its arguments on unchecked, and the page's reply, where there
 * is one, travels along: moved as it is, or wrapped in a lambda where the account's callback takes
 * its values in another form. The result reaches the page when the account runs that callback.
 * permissions() differs, as it returns its list directly. Other code gets the class only as an
 * AccountPart, through the factory at the end.
 */
#include "cv/mycv/account_part.h"

#include "cv/mycv/account.h"

namespace com::corvelant::client::ui {

namespace {

class Mycv_Account_Part final : public AccountPart {
public:
    // Binds a reference and does no work, so building the part starts no request.
    explicit Mycv_Account_Part(MyCorvelant::Account& account) : account_(account) {}

    void login(const string& email, const string& password, GlueReply<uint32, const string&> reply) override {
        account_.login(email, password, std::move(reply));
    }
    void create_account(const string& a, const string& b, const string& c, GlueReply<uint32> reply) override {
        account_.create_account(a, b, c, std::move(reply));
    }
    void change_password(const string& current, const string& next, GlueReply<uint32, uint32> reply) override {
        account_.change_password(current, next, std::move(reply));
    }
    void change_username(const string& password, const string& name, GlueReply<uint32> reply) override {
        account_.change_username(password, name, std::move(reply));
    }
    void request_own_mycv_avatar(GlueReply<vector<PropertyMap>> reply) override {
        // adapt() takes over the reply here; the moved-from parameter must not be used after this
        // line.
        account_.request_own_mycv_avatar(adapt(std::move(reply)));
    }
    void request_contact_mycv_avatar(const string& account_id, GlueReply<vector<PropertyMap>> reply) override {
        account_.request_contact_mycv_avatar(account_id, adapt(std::move(reply)));
    }
    void request_avatar_with_cv_server_client_property(const string& property,
                                                       GlueReply<vector<PropertyMap>> reply) override {
        account_.request_avatar_with_cv_server_client_property(property, adapt(std::move(reply)));
    }
    void upload_own_mycv_avatar(const string& path, GlueReply<uint32> reply) override {
        account_.upload_own_mycv_avatar(path, std::move(reply));
    }
    void request_avatar_delete(GlueReply<uint32> reply) override { account_.request_avatar_delete(std::move(reply)); }
    // Takes no reply, so the page learns nothing of the outcome from this call.
    void report_avatar(const string& account_id, const vector<string>& urls) override {
        account_.report_avatar(account_id, urls);
    }
    void password_quality(const string& password, GlueReply<uint32> reply) override {
        // The account's member has another name than the page function: the quality the page sees
        // is the number validate_password answers with.
        account_.validate_password(password, std::move(reply));
    }
    void username(GlueReply<string> reply) override {
        // The reply is moved into the lambda because the parameter dies when this method returns,
        // while the callback may run later. The lambda is not mutable, so reply is called as a
        // const object.
        account_.get_account_username([reply = std::move(reply)](const std::string& name) { reply(name); });
    }
    void email(GlueReply<string> reply) override {
        account_.get_account_email([reply = std::move(reply)](const std::string& email) { reply(email); });
    }
    void account_id(GlueReply<string> reply) override {
        account_.get_account_mycv_id([reply = std::move(reply)](const std::string& id) { reply(id); });
    }
    vector<string> permissions() override {
        vector<string> list;
        // The callback writes into a local by reference, so this relies on the account running it
        // before the call returns. If it is not run, the caller gets an empty list.
        account_.get_account_permissions([&list](const std::vector<std::string>& p) { list = p; });
        return list;
    }
    void logout(GlueReply<uint32> reply) override { account_.logout(std::move(reply)); }
    void use_backup_key(const string& key, GlueReply<uint32> reply) override {
        account_.use_backup_key(key, std::move(reply));
    }
    void start_item_fallback(GlueReply<uint32, string> reply) override {
        // Code and key are handed on together in one reply, whatever the code is; no value of it
        // is singled out here.
        account_.start_item_fallback(
            [reply = std::move(reply)](std::uint32_t code, const std::string& key) { reply(code, key); });
    }
    void request_new_backup_key(const string& password, GlueReply<uint32, string> reply) override {
        account_.request_new_backup_key(
            password, [reply = std::move(reply)](std::uint32_t code, const std::string& key) { reply(code, key); });
    }
    void account_manager_state(GlueReply<uint32> reply) override { account_.get_mycv_account_state(std::move(reply)); }
    void stored_backup_key(GlueReply<string> reply) override {
        account_.request_stored_backup_key([reply = std::move(reply)](const std::string& key) { reply(key); });
    }
    void delete_stored_backup_key() override { account_.delete_stored_backup_key(); }
    void prerequest_contacts_avatars(const vector<string>& ids, GlueReply<bool> reply) override {
        account_.prerequest_contacts_avatars(ids, std::move(reply));
    }

private:
    // Wraps a page reply for the three avatar requests, so that they share one conversion to the
    // account's answer type. The returned callable owns the reply and does not refer to the part.
    static MyCorvelant::Account::Avatars_Answer adapt(GlueReply<vector<PropertyMap>> reply) {
        return [reply = std::move(reply)](const std::vector<PropertyMap>& list) { reply(list); };
    }

    MyCorvelant::Account& account_;
};

}  // namespace

// The part is returned as its interface, so the class can stay in the unnamed namespace. The
// caller owns the part but not the account.
std::unique_ptr<AccountPart> make_mycv_account_part(MyCorvelant::Account& account) {
    return std::make_unique<Mycv_Account_Part>(account);
}

}  // namespace com::corvelant::client::ui
