// The commands, replies and events of the account (type ids 2, 3, 6, 7, 8 and 11 to 16).
#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "identity/Identity_Id.h"
#include "root/External_Message.h"

namespace com::corvelant::messenger::lib {

class External_Message_Outdated_State final : public External_Message {
public:
    int type_id() const override { return 2; }
};

class External_Message_Logged_Out_State final : public External_Message {
public:
    explicit External_Message_Logged_Out_State(std::error_code e) : error(e) {}
    int type_id() const override { return 3; }
    std::error_code error;
};

// Unsent messages kept in a file set aside for a new account did not reach the outbox: `kept_file`
// (its name in the data folder) still holds them; `tried_again` when the next login tries once more.
class External_Message_Unsent_Messages_Not_Carried final : public External_Message {
public:
    External_Message_Unsent_Messages_Not_Carried(std::string file, bool again)
        : kept_file(std::move(file)), tried_again(again) {}
    int type_id() const override { return 97; }
    std::string kept_file;
    bool tried_again;
};

class External_Message_Private_Identities_Updated final : public External_Message {
public:
    explicit External_Message_Private_Identities_Updated(std::vector<identity::Private_Id> list)
        : identities(std::move(list)) {}
    int type_id() const override { return 6; }
    std::vector<identity::Private_Id> identities;
};

// Carries secrets: its texts are never logged.
class External_Message_Login final : public External_Message {
public:
    External_Message_Login(std::string user, std::string hash, std::string domain_text,
                           std::string secret_text, bool is_new_account)
        : username(std::move(user)), password_hash(std::move(hash)), domain(std::move(domain_text)),
          secret(std::move(secret_text)), new_account(is_new_account) {}
    int type_id() const override { return 7; }
    std::string username;
    std::string password_hash;
    std::string domain;
    std::string secret;
    bool new_account;
};

class External_Message_Logout final : public External_Message {
public:
    int type_id() const override { return 8; }
};

class External_Message_Set_MyCorvelantID final : public External_Message {
public:
    explicit External_Message_Set_MyCorvelantID(std::string text) : id(std::move(text)) {}
    int type_id() const override { return 11; }
    std::string id;
};

class External_Message_Desktop_Push_Init final : public External_Message {
public:
    int type_id() const override { return 12; }
};

class External_Message_Desktop_Push_Init_Return final : public External_Message_Return {
public:
    External_Message_Desktop_Push_Init_Return(std::error_code e, std::string dc, std::string push_token)
        : External_Message_Return(e), datacenter(std::move(dc)), token(std::move(push_token)) {}
    int type_id() const override { return 13; }
    std::string datacenter;
    std::string token;
};

class External_Message_Mobile_Push_Init final : public External_Message {
public:
    explicit External_Message_Mobile_Push_Init(std::string push_token) : token(std::move(push_token)) {}
    int type_id() const override { return 14; }
    std::string token;
};

class External_Message_Get_Private_Identities final : public External_Message {
public:
    int type_id() const override { return 15; }
};

class External_Message_Get_Private_Identities_Return final : public External_Message_Return {
public:
    External_Message_Get_Private_Identities_Return(std::error_code e, std::vector<identity::Private_Id> list)
        : External_Message_Return(e), identities(std::move(list)) {}
    int type_id() const override { return 16; }
    std::vector<identity::Private_Id> identities;
};

}  // namespace com::corvelant::messenger::lib
