// Descriptor-level facts of the messenger schemas: the error texts carried as enum-value options,
// the web service catalogue, and the registration of every messenger schema file.
#include "client_errors.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

namespace gp = google::protobuf;
namespace errors = com::corvelant::messenger::client_errors;

// What the messenger's error category does: a text only for a valid number, read through the
// enum value's option.
std::string error_text(int number) {
  if (!errors::Client_Error_IsValid(number)) return "Unknown error number";
  const gp::EnumValueDescriptor* value =
      errors::Client_Error_descriptor()->FindValueByNumber(number);
  return value->options().GetExtension(errors::error_text);
}

TEST(MessengerClientErrors, EveryNumberHasItsText) {
  const struct {
    int number;
    const char* text;
  } table[] = {
      {0, "Ok"},
      {1000, "Method not implemented"},
      {1001, "Illegal state for this operation"},
      {1002, "Exception during operation"},
      {1003, "Not Found"},
      {1004, "Message size exceeded"},
      {1100, "Operation canceled"},
      {1101, "Outdated client version"},
      {1200, "The specified account does not exist on this device"},
      {1210, "No device has been set"},
      {1211, "No newer data available"},
      {1250, "Refusing to upload file this large"},
      {1251, "Error during upload"},
      {1403, "HTTP Forbidden"},
      {1500, "HTTP Internal Server Error"},
      {1503, "HTTP Service Unavailable"},
      {1900, "Could not parse proto message"},
      {1901, "Could not serialize proto message"},
      {1910, "Fingerprint error"},
      {1911, "Public key error (encryption)"},
      {1912, "Private key error (encryption)"},
      {1913, "Public key error (decryption)"},
      {1914, "Private key error (decryption)"},
      {1915, "Public key error (generic)"},
      {1916, "Private key error (generic)"},
      {1920, "Encryption error"},
      {1921, "Decryption error"},
      {1930, "Signature size error"},
      {1931, "Signature verification error"},
      {1932, "Signing error"},
      {2000, "No known authentication credentials for server"},
      {2001, "Invalid credentials for server"},
      {2002, "Already trying to do this operation"},
      {2003, "invalid login reply from server"},
      {2004, "Server permission denied"},
      {2005, "Server timeout"},
      {2006, "Server unavailable"},
      {2009, "Failed precondition"},
      {2010, "Server error"},
      {2011, "Already exists"},
      {2012, "Resource exhausted"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.number);
    EXPECT_TRUE(errors::Client_Error_IsValid(row.number));
    EXPECT_EQ(error_text(row.number), row.text);
  }
  const gp::EnumDescriptor* en = errors::Client_Error_descriptor();
  EXPECT_EQ(en->value_count(), static_cast<int>(std::size(table)));
  for (int i = 0; i < en->value_count(); ++i) {
    // The text is a known extension, not bytes left in the unknown fields.
    EXPECT_EQ(en->value(i)->options().GetReflection()->GetUnknownFields(en->value(i)->options())
                  .field_count(),
              0);
  }
  EXPECT_EQ(errors::error_text.number(), 50200);
}

TEST(MessengerClientErrors, UnassignedNumbersHaveNoText) {
  for (int number : {1404, 2007, 2008, 999, -1, 50200, 1}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(errors::Client_Error_IsValid(number));
    EXPECT_EQ(error_text(number), "Unknown error number");
  }
}

// "get_chat_events" -> "GetChatEvents"
std::string camel(const std::string& snake) {
  std::string out;
  bool upper = true;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return out;
}

const gp::ServiceDescriptor* web_service(const char* name) {
  return gp::DescriptorPool::generated_pool()->FindServiceByName(
      std::string("com.corvelant.messenger.web.") + name);
}

// The method names in declaration order, and the message types they name: by the naming rule,
// except where the schema departs from it.
TEST(MessengerWebCatalogue, FunctionsFollowTheNamingRuleWithItsExceptions) {
  const std::vector<std::string> functions = {
      "login_predefined_credentials", "logout", "get_contact_list_for_identity", "get_chat",
      "get_pending_invite_list", "get_permission_groups", "get_chat_events",
      "get_unread_messages", "create_new_chat", "leave_chat", "upload_file", "delete_file",
      "get_file_list", "send_upload_message", "send_message", "add_contacts_to_chat",
      "add_contact_to_chats", "remove_contacts_from_chat", "respond_to_chat_invite",
      "cancel_chat_invite", "mark_all_messages_as_read", "set_permission_group",
      "delete_messages", "delete_all_messages", "delete_all_local_messages", "set_meta_data",
      "update_presence", "get_presence_of_all_contacts", "request_add_contact",
      "respond_to_contact_invite", "cancel_contact_invite", "remove_contact", "update_contact",
      "ui_loaded"};
  const struct {
    const char* method;
    const char* params;
    const char* result;
  } exceptions[] = {
      {"login_predefined_credentials", "LoginPredefCredParams", "LoginPredefCredReturn"},
      {"get_permission_groups", "GetPermissionGroupsRequest", "GetPermissionGroupsReturn"},
      {"remove_contacts_from_chat", "RemoveContactsFromChatParams",
       "RemoveContactFromChatReturn"},
      {"respond_to_chat_invite", "RespondChatInviteParams", "RespondChatInviteReturn"},
  };
  const gp::ServiceDescriptor* service = web_service("WebFunctions");
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->method_count(), static_cast<int>(functions.size()));
  for (int i = 0; i < service->method_count(); ++i) {
    const gp::MethodDescriptor* method = service->method(i);
    SCOPED_TRACE(method->name());
    EXPECT_EQ(method->name(), functions[i]);
    std::string params = camel(functions[i]) + "Params";
    std::string result = camel(functions[i]) + "Return";
    for (const auto& e : exceptions) {
      if (functions[i] == e.method) {
        params = e.params;
        result = e.result;
      }
    }
    EXPECT_EQ(method->input_type()->name(), params);
    EXPECT_EQ(method->output_type()->name(), result);
    EXPECT_FALSE(method->client_streaming() || method->server_streaming());
  }

  const gp::ServiceDescriptor* mycv = web_service("WebFunctions_MyCv");
  ASSERT_NE(mycv, nullptr);
  ASSERT_EQ(mycv->method_count(), 1);
  EXPECT_EQ(mycv->method(0)->name(), "request_add_contact_by_mycvid");
  EXPECT_EQ(mycv->method(0)->input_type()->name(), "RequestAddContactByMyCVIdParams");
  EXPECT_EQ(mycv->method(0)->output_type()->name(), "RequestAddContactByMyCVIdReturn");
  EXPECT_EQ(mycv->file()->name(), "web_api_mycv.proto");

  // Declared in the schema, named by no method.
  const gp::DescriptorPool* pool = gp::DescriptorPool::generated_pool();
  EXPECT_NE(pool->FindMessageTypeByName(
                "com.corvelant.messenger.web.RemoveZombieOutgoingContactParams"),
            nullptr);
}

TEST(MessengerWebCatalogue, EventsCarryTheirPayloads) {
  const std::vector<std::string> events = {
      "on_login", "on_logout", "on_chat_new_event", "on_credentials_needed",
      "on_network_state_changed", "on_chat_message_sent_state_changed", "on_chat_event_deleted",
      "on_all_chat_events_deleted", "on_notification", "on_presence_changed",
      "on_contacts_changed", "on_chats_changed", "on_chat_invites_changed",
      "on_upload_completed", "on_upload_progress_updated", "on_removed_from_chat",
      "on_permission_groups_updated", "on_anti_flood_state_changed",
      "on_private_identities_updated"};
  const gp::ServiceDescriptor* service = web_service("Callbacks");
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->method_count(), static_cast<int>(events.size()));
  for (int i = 0; i < service->method_count(); ++i) {
    const gp::MethodDescriptor* method = service->method(i);
    SCOPED_TRACE(method->name());
    EXPECT_EQ(method->name(), events[i]);
    EXPECT_EQ(method->input_type()->full_name(), "com.corvelant.messenger.web.NoInput");
    std::string payload = camel(events[i]) + "Return";
    if (events[i] == "on_chat_message_sent_state_changed") payload = "OnChatMessageSendStateChanged";
    if (events[i] == "on_notification") payload = "Notification";
    EXPECT_EQ(method->output_type()->name(), payload);
  }

  const gp::FileDescriptor* file = service->file();
  EXPECT_EQ(file->name(), "web_api.proto");
  EXPECT_EQ(file->message_type_count(), 104);
  EXPECT_EQ(file->enum_type_count(), 4);
  ASSERT_EQ(file->service_count(), 2);
  EXPECT_EQ(file->service(0)->name(), "WebFunctions");
  EXPECT_EQ(file->service(1)->name(), "Callbacks");
}

// The web file is the protocol's as given, to its byte count: what the program adds of its own
// stands in a file of its own.
TEST(MessengerWebCatalogue, TheWebFileHasItsOwnDescriptorAndOursStandsBesideIt) {
  const gp::DescriptorPool* pool = gp::DescriptorPool::generated_pool();
  const struct {
    const char* file;
    size_t size_bytes;
  } sizes[] = {{"web_api.proto", 19928}, {"web_api_common.proto", 271}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.file);
    const gp::FileDescriptor* file = pool->FindFileByName(s.file);
    ASSERT_NE(file, nullptr);
    gp::FileDescriptorProto proto;
    file->CopyTo(&proto);
    EXPECT_EQ(proto.ByteSizeLong(), s.size_bytes);
  }

  const gp::FileDescriptor* web = pool->FindFileByName("web_api.proto");
  const gp::FileDescriptor* ours = pool->FindFileByName("web_api_kept_files.proto");
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(ours->package(), web->package());
  const struct {
    const char* service;
    const char* method;
    const char* input;
    const char* output;
  } methods[] = {
      {"WebFunctions_Kept_Files", "get_kept_files", "GetKeptFilesParams", "GetKeptFilesReturn"},
      {"WebFunctions_Kept_Files", "remove_kept_file", "RemoveKeptFileParams", "RemoveKeptFileReturn"},
      {"Callbacks_Kept_Files", "on_unsent_messages_not_carried", "NoInput",
       "OnUnsentMessagesNotCarriedReturn"},
  };
  for (const auto& m : methods) {
    SCOPED_TRACE(m.method);
    const gp::ServiceDescriptor* service = web_service(m.service);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->file(), ours);
    const gp::MethodDescriptor* method = service->FindMethodByName(m.method);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->input_type()->name(), m.input);
    EXPECT_EQ(method->output_type()->name(), m.output);
    for (const auto* named : {web_service("WebFunctions"), web_service("Callbacks")})
      EXPECT_EQ(named->FindMethodByName(m.method), nullptr);
  }
  EXPECT_EQ(pool->FindMessageTypeByName("com.corvelant.messenger.web.KeptFile")->file(), ours);
}

// Every messenger schema file, and the library's own files that the schemas import, is in the
// generated pool under its name.
TEST(MessengerSchemaFiles, EveryFileIsRegistered) {
  const struct {
    const char* file;
    const char* package;
  } files[] = {
      {"messages_common.proto", "com.corvelant.messenger.api"},
      {"presence_common.proto", "com.corvelant.messenger.api"},
      {"messages.proto", "com.corvelant.messenger.api"},
      {"keys.proto", "com.corvelant.messenger.api"},
      {"client_errors.proto", "com.corvelant.messenger.client_errors"},
      {"incoming.proto", "com.corvelant.messenger.api"},
      {"contact_lookup_common.proto", "com.corvelant.messenger.api"},
      {"contact_lookup.proto", "com.corvelant.messenger.api"},
      {"login.proto", "com.corvelant.messenger.api"},
      {"user.proto", "com.corvelant.messenger.api"},
      {"chats.proto", "com.corvelant.messenger.api.chats"},
      {"chats_common.proto", "com.corvelant.messenger.api.chats"},
      {"contacts.proto", "com.corvelant.messenger.api.contacts"},
      {"filestorage.proto", "com.corvelant.messenger.api"},
      {"outgoing.proto", "com.corvelant.messenger.api"},
      {"presence_service.proto", "com.corvelant.messenger.api"},
      {"user_notification.proto", "com.corvelant.messenger.api"},
      {"key_update.proto", "com.corvelant.messenger.api"},
      {"private_data.proto", "com.corvelant.messenger.api"},
      {"web_api.proto", "com.corvelant.messenger.web"},
      {"web_api_common.proto", "com.corvelant.messenger.web"},
      {"web_api_mycv.proto", "com.corvelant.messenger.web"},
      {"web_api_kept_files.proto", "com.corvelant.messenger.web"},
      {"google/protobuf/any.proto", "google.protobuf"},
      {"google/protobuf/descriptor.proto", "google.protobuf"},
      {"google/protobuf/timestamp.proto", "google.protobuf"},
      {"google/protobuf/empty.proto", "google.protobuf"},
      {"google/protobuf/duration.proto", "google.protobuf"},
  };
  const gp::DescriptorPool* pool = gp::DescriptorPool::generated_pool();
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const gp::FileDescriptor* file = pool->FindFileByName(f.file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), f.package);
    if (file->package() == "google.protobuf") continue;
    EXPECT_EQ(file->syntax(), gp::FileDescriptor::SYNTAX_PROTO3);
    const bool backend = file->package().rfind("com.corvelant.messenger.api", 0) == 0;
    EXPECT_EQ(file->options().java_multiple_files(), backend);
    EXPECT_FALSE(file->options().cc_generic_services());
  }
}

}  // namespace
