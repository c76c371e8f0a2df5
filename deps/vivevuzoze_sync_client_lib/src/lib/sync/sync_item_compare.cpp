// Content equality of two serialised items, and the size report of an item too large to sync.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include "Sync_Serializing.pb.h"
#include "corvelog/log.h"
#include "sync/sync_decision_helper.h"

namespace com::corvelant::sync {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Compares the listed fields and nothing else, so two bookmarks that differ in any other field
// count as equal. An unset field reads as its default value and equals one explicitly set to that
// default.
bool equal_bookmarks(const proto::Bookmark_Data& a, const proto::Bookmark_Data& b) {
  return a.name() == b.name() && a.address() == b.address() && a.port() == b.port() &&
         a.nickname() == b.nickname() && a.phonetic_nickname() == b.phonetic_nickname() &&
         a.server_password() == b.server_password() && a.default_channel() == b.default_channel() &&
         a.default_channel_password() == b.default_channel_password() &&
         a.capture_profile() == b.capture_profile() && a.playback_profile() == b.playback_profile() &&
         a.hotkey_profile() == b.hotkey_profile() && a.autoconnect() == b.autoconnect();
}

// A change of is_default alone already makes two identities different.
bool equal_identities(const proto::Identity_Data& a, const proto::Identity_Data& b) {
  return a.unique_identity() == b.unique_identity() && a.id_name() == b.id_name() && a.nickname() == b.nickname() &&
         a.phonetic_nickname() == b.phonetic_nickname() && a.is_default() == b.is_default();
}

// Gives the plain width of a value, not its encoded length: an int32 holding 5 counts as 4, though
// its varint takes one byte. Strings and messages never get here, since the caller measures them
// itself.
size_t scalar_size(FieldDescriptor::CppType type) {
  switch (type) {
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_ENUM: return 4;
    case FieldDescriptor::CPPTYPE_INT64:
    case FieldDescriptor::CPPTYPE_UINT64: return 8;
    case FieldDescriptor::CPPTYPE_BOOL: return 1;
    default: return 0;
  }
}

// Sub-message lines come before the line of the field that holds them.
void field_lines(const Message& message, int depth, std::vector<std::string>& out) {
  // Walks the message by reflection, so new fields of the schema show up in the report without a
  // change here.
  const auto* descriptor = message.GetDescriptor();
  const auto* reflection = message.GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    size_t size = 0;
    // A singular field runs through the loop once even when unset; an unset string then adds 0.
    const int count = field->is_repeated() ? reflection->FieldSize(message, field) : 1;
    for (int n = 0; n < count; ++n) {
      switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING: {
          // String and bytes fields share one C++ type. A bytes field adds nothing to the size, so
          // it gets no line of its own.
          if (field->type() == FieldDescriptor::TYPE_BYTES) break;
          // The returned reference may point into scratch, which therefore has to live until the
          // size is read.
          std::string scratch;
          size += (field->is_repeated() ? reflection->GetRepeatedStringReference(message, field, n, &scratch)
                                        : reflection->GetStringReference(message, field, &scratch))
                      .size();
          break;
        }
        case FieldDescriptor::CPPTYPE_MESSAGE: {
          const Message& sub = field->is_repeated() ? reflection->GetRepeatedMessage(message, field, n)
                                                    : reflection->GetMessage(message, field);
          // The size covers the whole sub-message, bytes fields included, so the lines of its
          // fields need not add up to it.
          size += sub.ByteSizeLong();
          field_lines(sub, depth + 1, out);
          break;
        }
        default: size += scalar_size(field->cpp_type()); break;
      }
    }
    // Small fields are reported only near the top: 12 bytes give a line at depth 2 but not at
    // depth 3, where 50 are needed. The size is the sum over a repeated field, so three strings of
    // 20 bytes count as 60. Field 3 at depth 1 with 120 bytes reads "3 - 1 - 120".
    if ((size >= 10 && depth <= 2) || size >= 50) {
      out.push_back(std::to_string(field->number()) + " - " + std::to_string(depth) + " - " + std::to_string(size));
    }
  }
}

const char* type_text(Item_Type type) {
  // The texts are indexed by the enum value, so their order must follow Item_Type; the
  // is_known_type check keeps other values out of the array.
  static const char* const texts[] = {"bookmark", "identity", "whisper_list", "hotkey_profile",
                                      "add_on",   "config",   "item_folder"};
  return is_known_type(type) ? texts[static_cast<int>(type)] : "unknown";
}

}  // namespace

// True means both items decode and their compared fields match. False covers a real difference, an
// item that does not decode and a type without a comparison, so it does not prove that the
// contents differ.
bool Sync_Decision_Helper::same_content(Item_Type type, const std::string& a, const std::string& b) {
  Item_Ptr first = parse_item(a.data(), a.size());
  Item_Ptr second = parse_item(b.data(), b.size());
  if (!first || !second) return false;
  std::string payload;
  // Only the error codes matter here; the second call reuses the buffer of the first.
  if (Item_Data_Helper::get_payload_bytes(first, payload) != Item_Error::no_error ||
      Item_Data_Helper::get_payload_bytes(second, payload) != Item_Error::no_error) {
    return false;
  }
  switch (type) {
    case Item_Type::bookmark: {
      proto::Bookmark_Data x, y;
      return Item_Data_Helper::get_bookmark(first, x) == Item_Error::no_error &&
             Item_Data_Helper::get_bookmark(second, y) == Item_Error::no_error && equal_bookmarks(x, y);
    }
    case Item_Type::identity: {
      proto::Identity_Data x, y;
      return Item_Data_Helper::get_identity(first, x) == Item_Error::no_error &&
             Item_Data_Helper::get_identity(second, y) == Item_Error::no_error && equal_identities(x, y);
    }
    case Item_Type::item_folder: {
      proto::Item_Folder x, y;
      return Item_Data_Helper::get_item_folder(first, x) == Item_Error::no_error &&
             Item_Data_Helper::get_item_folder(second, y) == Item_Error::no_error &&
             x.folder_name() == y.folder_name();
    }
    // Whisper lists, hotkey profiles, add-ons and configs end here, even when both byte strings
    // are identical.
    default: return false;
  }
}

// Serialises the item and parses it back, because the field walk needs the protobuf message. An
// item that fails either step gives a single line instead of the framed report.
std::vector<std::string> Sync_Decision_Helper::max_size_item_lines(const Item_Ptr& item, Item_Type type) {
  const std::string bytes = serialize_item(item);
  proto::Item_Data parsed;
  if (bytes.empty() || !parsed.ParseFromString(bytes)) return {"invalid item to print data"};
  std::vector<std::string> lines;
  lines.push_back(std::string("--------- max size item (") + type_text(type) + ") ---------");
  lines.push_back("Size: " + std::to_string(bytes.size()));
  // Depth starts at 1 for the item's own fields, which the thresholds of field_lines count on.
  field_lines(parsed, 1, lines);
  lines.push_back("--------- max size item ---------");
  return lines;
}

void Sync_Decision_Helper::report_max_size_item(const Item_Ptr& item, Item_Type type) {
  for (const std::string& line : max_size_item_lines(item, type)) writeLogEntry(line, LogLevel_INFO, "", 0);
}

}  // namespace com::corvelant::sync
