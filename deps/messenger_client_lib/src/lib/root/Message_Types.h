// Every message class of the library with its type id and kind, and the UI event names with
// the type id of their payload. Type ids 9, 10, 78 and 79 belong to no class.
#pragma once

#include <string_view>

namespace com::corvelant::messenger::lib {

enum class Message_Kind { COMMAND, REPLY, EVENT };

struct Message_Type {
    int type_id;
    std::string_view class_name;
    Message_Kind kind;
};

inline constexpr Message_Type kMessageTypes[] = {
    {0, "External_Message_Empty", Message_Kind::REPLY},
    {1, "External_Message_Network_State", Message_Kind::EVENT},
    {2, "External_Message_Outdated_State", Message_Kind::EVENT},
    {3, "External_Message_Logged_Out_State", Message_Kind::EVENT},
    {4, "External_Message_Anti_Flood_State", Message_Kind::EVENT},
    {5, "External_Message_Ui_Presence_Changed", Message_Kind::EVENT},
    {6, "External_Message_Private_Identities_Updated", Message_Kind::EVENT},
    {7, "External_Message_Login", Message_Kind::COMMAND},
    {8, "External_Message_Logout", Message_Kind::COMMAND},
    {11, "External_Message_Set_MyCorvelantID", Message_Kind::COMMAND},
    {12, "External_Message_Desktop_Push_Init", Message_Kind::COMMAND},
    {13, "External_Message_Desktop_Push_Init_Return", Message_Kind::REPLY},
    {14, "External_Message_Mobile_Push_Init", Message_Kind::COMMAND},
    {15, "External_Message_Get_Private_Identities", Message_Kind::COMMAND},
    {16, "External_Message_Get_Private_Identities_Return", Message_Kind::REPLY},
    {17, "External_Message_Push_Update", Message_Kind::COMMAND},
    {18, "External_Message_Chats_Get_Chats_With_Contacts", Message_Kind::COMMAND},
    {19, "External_Message_Chats_Get_Chats_With_Contacts_Return", Message_Kind::REPLY},
    {20, "External_Message_Chats_Get_Events", Message_Kind::COMMAND},
    {21, "External_Message_Chats_Get_Events_Return", Message_Kind::REPLY},
    {22, "External_Message_Chats_Get_Unread_Messages_Counter", Message_Kind::COMMAND},
    {23, "External_Message_Chats_Get_Unread_Messages_Counter_Return", Message_Kind::REPLY},
    {24, "External_Message_Chats_Get_Invites", Message_Kind::COMMAND},
    {25, "External_Message_Chats_Get_Invites_Return", Message_Kind::REPLY},
    {26, "External_Message_Chats_Get_Permission_Groups", Message_Kind::COMMAND},
    {27, "External_Message_Chats_Get_Permission_Groups_Return", Message_Kind::REPLY},
    {28, "External_Message_Chats_Send_File_Message", Message_Kind::COMMAND},
    {29, "External_Message_Chats_Send_File_Message_Return", Message_Kind::REPLY},
    {30, "External_Message_Chats_Send_Message", Message_Kind::COMMAND},
    {31, "External_Message_Chats_Send_Message_Return", Message_Kind::REPLY},
    {32, "External_Message_Chats_Mark_All_Messages_Read", Message_Kind::COMMAND},
    {33, "External_Message_Chats_Mark_All_Messages_Read_Return", Message_Kind::REPLY},
    {34, "External_Message_Chats_Create_Chat", Message_Kind::COMMAND},
    {35, "External_Message_Chats_Create_Chat_Return", Message_Kind::REPLY},
    {36, "External_Message_Chats_Leave_Chat", Message_Kind::COMMAND},
    {37, "External_Message_Chats_Leave_Chat_Return", Message_Kind::REPLY},
    {38, "External_Message_Chats_Invite_To_Chat", Message_Kind::COMMAND},
    {39, "External_Message_Chats_Invite_To_Chat_Return", Message_Kind::REPLY},
    {40, "External_Message_Chats_Cancel_Chat_Invite", Message_Kind::COMMAND},
    {41, "External_Message_Chats_Cancel_Chat_Invite_Return", Message_Kind::REPLY},
    {42, "External_Message_Chats_Accept_Chat_Invite", Message_Kind::COMMAND},
    {43, "External_Message_Chats_Accept_Chat_Invite_Return", Message_Kind::REPLY},
    {44, "External_Message_Chats_Reject_Chat_Invite", Message_Kind::COMMAND},
    {45, "External_Message_Chats_Reject_Chat_Invite_Return", Message_Kind::REPLY},
    {46, "External_Message_Chats_Remove_From_Chat", Message_Kind::COMMAND},
    {47, "External_Message_Chats_Remove_From_Chat_Return", Message_Kind::REPLY},
    {48, "External_Message_Chats_Set_Permission_Group", Message_Kind::COMMAND},
    {49, "External_Message_Chats_Set_Permission_Group_Return", Message_Kind::REPLY},
    {50, "External_Message_Chats_Delete_Messages", Message_Kind::COMMAND},
    {51, "External_Message_Chats_Delete_Messages_Return", Message_Kind::REPLY},
    {52, "External_Message_Chats_Delete_All_Messages", Message_Kind::COMMAND},
    {53, "External_Message_Chats_Delete_All_Messages_Return", Message_Kind::REPLY},
    {54, "External_Message_Chats_Delete_All_Local_Messages", Message_Kind::COMMAND},
    {55, "External_Message_Chats_Delete_All_Local_Messages_Return", Message_Kind::REPLY},
    {56, "External_Message_Chats_Set_Meta_Data", Message_Kind::COMMAND},
    {57, "External_Message_Chats_Set_Meta_Data_Return", Message_Kind::REPLY},
    {58, "External_Message_Contacts_Get_Contact_List", Message_Kind::COMMAND},
    {59, "External_Message_Contacts_Get_Contact_List_Return", Message_Kind::REPLY},
    {60, "External_Message_Contacts_Invite_Contact", Message_Kind::COMMAND},
    {61, "External_Message_Contacts_Invite_Contact_Return", Message_Kind::REPLY},
    {62, "External_Message_Contacts_Accept_Contact", Message_Kind::COMMAND},
    {63, "External_Message_Contacts_Accept_Contact_Return", Message_Kind::REPLY},
    {64, "External_Message_Contacts_Reject_Contact", Message_Kind::COMMAND},
    {65, "External_Message_Contacts_Reject_Contact_Return", Message_Kind::REPLY},
    {66, "External_Message_Contacts_Cancel_Invitation", Message_Kind::COMMAND},
    {67, "External_Message_Contacts_Cancel_Invitation_Return", Message_Kind::REPLY},
    {68, "External_Message_Contacts_Remove_Contact", Message_Kind::COMMAND},
    {69, "External_Message_Contacts_Remove_Contact_Return", Message_Kind::REPLY},
    {70, "External_Message_Contacts_Update_Contact", Message_Kind::COMMAND},
    {71, "External_Message_Contacts_Update_Contact_Return", Message_Kind::REPLY},
    {72, "External_Message_FileStorage_Upload_File", Message_Kind::COMMAND},
    {73, "External_Message_FileStorage_Upload_File_Return", Message_Kind::REPLY},
    {74, "External_Message_FileStorage_Delete_File", Message_Kind::COMMAND},
    {75, "External_Message_FileStorage_Delete_File_Return", Message_Kind::REPLY},
    {76, "External_Message_FileStorage_Get_File_List", Message_Kind::COMMAND},
    {77, "External_Message_FileStorage_Get_File_List_Return", Message_Kind::REPLY},
    {80, "External_Message_FileStorage_Send_Upload_Message", Message_Kind::COMMAND},
    {81, "External_Message_FileStorage_Send_Upload_Message_Return", Message_Kind::REPLY},
    {82, "External_Message_Presence_Own_Update", Message_Kind::COMMAND},
    {83, "External_Message_Presence_Own_State_Update_Return", Message_Kind::REPLY},
    {84, "External_Message_Presence_Get_Presence_Of_All_Contacts", Message_Kind::COMMAND},
    {85, "External_Message_Presence_Get_Presence_Of_All_Contacts_Return", Message_Kind::REPLY},
    {86, "External_Message_UI_Chats_Updated", Message_Kind::EVENT},
    {87, "External_Message_UI_Chat_Invites_Updated", Message_Kind::EVENT},
    {88, "External_Message_UI_Chat_New_Event", Message_Kind::EVENT},
    {89, "External_Message_UI_Chat_Message_Send_State_Update", Message_Kind::EVENT},
    {90, "External_Message_UI_Chat_Event_Deleted", Message_Kind::EVENT},
    {91, "External_Message_UI_Chat_All_Chat_Events_Deleted", Message_Kind::EVENT},
    {92, "External_Message_UI_Contacts_Updated", Message_Kind::EVENT},
    {93, "External_Message_UI_Removed_From_Chat", Message_Kind::EVENT},
    {94, "External_Message_UI_Permission_Groups_Updated", Message_Kind::EVENT},
    {95, "External_Message_UI_Upload_Completed", Message_Kind::EVENT},
    {96, "External_Message_UI_Upload_Progress_Updated", Message_Kind::EVENT},
};

struct Ui_Event {
    std::string_view name;
    int payload_type_id;
};

inline constexpr Ui_Event kUiEvents[] = {
    {"network_state", 1},
    {"antiflood_state", 4},
    {"outdated_state", 2},
    {"loggedout_state", 3},
    {"private_identities_updated", 6},
    {"presence_updated", 5},
    {"chats_updated", 86},
    {"chat_invites_updated", 87},
    {"chat_new_event", 88},
    {"message_send_state_update", 89},
    {"chat_event_deleted", 90},
    {"chat_all_chat_events_deleted", 91},
    {"contacts_updated", 92},
    {"removed_from_chat", 93},
    {"permission_groups_updated", 94},
    {"upload_completed", 95},
    {"upload_progress_updated", 96},
};

}  // namespace com::corvelant::messenger::lib
