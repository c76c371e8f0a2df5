#include "contacts/Contacts_Dao.h"

#include <set>
#include <stdexcept>
#include <utility>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::contacts {
namespace {

using database::Database;
using database::Db_Row;
using database::IDatabase_Row;

constexpr const char* kSelect =
    "SELECT identity_id, contact_identity_id, state, display_name, alias, mycv_id, add_time, invitation_ids "
    "FROM Contacts";

identity::Id read_identity(const std::string& text) {
    auto [id, datacenter, ignored] = database::db_string_to_id(text);
    (void)ignored;
    return {std::move(id), std::move(datacenter)};
}

std::vector<std::string> split_ids(const std::string& text) {
    std::vector<std::string> ids;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        ids.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) return ids;
        start = colon + 1;
    }
}

std::string join_ids(const std::vector<std::string>& ids) {
    std::string text;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) text += ':';
        text += ids[i];
    }
    return text;
}

Contact read_contact_row(const IDatabase_Row& row) {
    Contact contact;
    contact.identity_id = read_identity(row.get_string(0));
    contact.contact_identity_id = read_identity(row.get_string(1));
    contact.state = row.get_int(2);
    contact.display_name = row.get_string(3);
    contact.alias = row.get_string(4);
    contact.mycv_id = row.get_string(5);
    contact.add_time = from_unix_seconds(row.get_int64(6));
    contact.invitation_ids = split_ids(row.get_string(7));
    return contact;
}

bool storable(const identity::Id& id) { return database::is_storable_id(id.id, id.datacenter); }

}  // namespace

Contacts_Dao::Contacts_Dao(Database* database) : Dao(database), logger_("Contacts_Dao") {}

void Contacts_Dao::create_tables() {
    if (!database_->execute_query(Database::format_query(
            "CREATE TABLE IF NOT EXISTS Contacts (identity_id TEXT NOT NULL, contact_identity_id TEXT NOT NULL, "
            "state INT NOT NULL, display_name TEXT, alias TEXT, mycv_id TEXT, add_time INTEGER NOT NULL, "
            "invitation_ids TEXT, PRIMARY KEY(identity_id, contact_identity_id)) WITHOUT ROWID"))) {
        throw std::logic_error("Failed to create table Contacts");
    }
}

std::tuple<std::error_code, Contact> Contacts_Dao::get_contact(const identity::Id& identity,
                                                               const identity::Id& contact) {
    const std::string sql = Database::format_query(
        (std::string(kSelect) + " WHERE identity_id = %Q AND contact_identity_id = %Q").c_str(),
        database::identity_id_to_db_string(identity), database::identity_id_to_db_string(contact));
    if (sql.empty()) return {make_client_error_code(client_errors::NOT_FOUND), Contact()};
    auto [error, rows] = database_->select_query<Contact>(sql, read_contact_row);
    if (error) return {error, Contact()};
    if (rows.empty()) return {make_client_error_code(client_errors::NOT_FOUND), Contact()};
    if (rows.size() > 1) return {make_client_error_code(client_errors::ILLEGAL_STATE), Contact()};
    return {std::error_code(), std::move(rows.front())};
}

std::tuple<std::error_code, std::vector<Contact>> Contacts_Dao::get_contact_list(
    const std::vector<identity::Id>& identities) {
    std::string sql = kSelect;
    if (!identities.empty()) {
        std::string list;
        for (const auto& identity : identities) {
            const std::string quoted = Database::format_query("%Q", database::identity_id_to_db_string(identity));
            if (quoted.empty()) continue;  // cannot be stored, so owns nothing
            if (!list.empty()) list += ", ";
            list += quoted;
        }
        sql += list.empty() ? std::string(" WHERE 0") : " WHERE identity_id IN (" + list + ")";
    }
    // The database reports NOT_FOUND only for a read that failed before its first row.
    auto [error, rows] = database_->select_query<Contact>(sql, read_contact_row);
    if (error) return {error, {}};
    return {std::error_code(), std::move(rows)};
}

std::error_code Contacts_Dao::replace_contacts(const std::vector<Contact>& contacts, int* dropped) {
    std::vector<const Contact*> list;
    list.reserve(contacts.size());
    for (const auto& contact : contacts) list.push_back(&contact);
    return replace(list, dropped);
}

std::error_code Contacts_Dao::replace_contacts(const std::vector<Contact_PublicKeys>& contacts, int* dropped) {
    std::vector<const Contact*> list;
    list.reserve(contacts.size());
    for (const auto& contact : contacts) list.push_back(&contact);
    return replace(list, dropped);
}

std::error_code Contacts_Dao::replace(const std::vector<const Contact*>& contacts, int* dropped) {
    // One bad or repeated entry must not cost the user the whole list.
    std::vector<const Contact*> kept;
    kept.reserve(contacts.size());
    std::set<std::pair<std::string, std::string>> pairs;
    int skipped = 0;
    for (const Contact* contact : contacts) {
        if (!storable(contact->identity_id) || !storable(contact->contact_identity_id) ||
            contact->display_name.find('\0') != std::string::npos || contact->alias.find('\0') != std::string::npos ||
            contact->mycv_id.find('\0') != std::string::npos ||
            join_ids(contact->invitation_ids).find('\0') != std::string::npos) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Contact that cannot be stored dropped";
            ++skipped;
            continue;
        }
        if (!pairs.emplace(database::identity_id_to_db_string(contact->identity_id),
                           database::identity_id_to_db_string(contact->contact_identity_id))
                 .second) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Repeated contact dropped";
            ++skipped;
            continue;
        }
        kept.push_back(contact);
    }
    if (dropped != nullptr) *dropped = skipped;

    database::Scoped_Transaction transaction(*database_);
    if (auto error = transaction.status()) return error;
    auto [changed, error] = database_->execute_statement("DELETE FROM Contacts");
    (void)changed;
    if (!error) error = insert_contacts(kept);
    if (error) return error;
    return transaction.commit();
}

std::error_code Contacts_Dao::insert_contacts(const std::vector<const Contact*>& contacts) {
    std::vector<Db_Row> rows;
    rows.reserve(contacts.size());
    for (const Contact* contact : contacts) {
        rows.push_back({database::identity_id_to_db_string(contact->identity_id),
                        database::identity_id_to_db_string(contact->contact_identity_id), contact->state,
                        contact->display_name, contact->alias, contact->mycv_id, contact->add_time,
                        join_ids(contact->invitation_ids)});
    }
    return database_->insert_rows("Contacts", false,
                                  {"identity_id", "contact_identity_id", "state", "display_name", "alias", "mycv_id",
                                   "add_time", "invitation_ids"},
                                  rows);
}

}  // namespace com::corvelant::messenger::lib::contacts
