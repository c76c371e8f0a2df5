/* The callback tables that the user interface hands to the voice library at initialisation. The
 * library copies them and calls slots by number; a null slot is skipped. Every slot is one function
 * pointer, so the position of a member is its slot number. Slots that no library code calls yet
 * are declared with the placeholder type and get their full signature with the code that calls
 * them. Texts are zero-terminated UTF-8, valid only during the call. */
#ifndef CV3CLIENT_UI_FUNCTIONS_H
#define CV3CLIENT_UI_FUNCTIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t cv3_scHandlerID;
typedef void (*cv3_ui_slot)(void);

typedef struct ClientUIFunctions {
    void (*onConnectStatusChangeEvent)(cv3_scHandlerID id, int newStatus, unsigned int errorNumber); /* 0 */
    void (*onServerProtocolVersionEvent)(cv3_scHandlerID id, uint16_t protocolVersion);             /* 1 */
    void (*onNewChannelEvent)(cv3_scHandlerID id, uint64_t channelID, uint64_t channelParentID);    /* 2 */
    cv3_ui_slot onChannelCreatedEvent;            /* 3 */
    cv3_ui_slot onDelChannelEvent;                /* 4 */
    cv3_ui_slot onChannelMoveEvent;               /* 5 */
    cv3_ui_slot onUpdateChannelEvent;             /* 6 */
    cv3_ui_slot onChannelEditedEvent;             /* 7 */
    void (*onUpdateClientEvent)(cv3_scHandlerID id, uint16_t clientID, uint16_t invokerID, const char* invokerName,
                                const char* invokerUniqueIdentifier); /* 8 */
    cv3_ui_slot onClientMoveEvent;                /* 9 */
    cv3_ui_slot onClientMoveSubscriptionEvent;    /* 10 */
    cv3_ui_slot onClientMoveTimeoutEvent;         /* 11 */
    cv3_ui_slot onClientMoveMovedEvent;           /* 12 */
    cv3_ui_slot onClientKickFromChannelEvent;     /* 13 */
    cv3_ui_slot onClientKickFromServerEvent;      /* 14 */
    cv3_ui_slot onClientIDsEvent;                 /* 15 */
    cv3_ui_slot onClientIDsFinishedEvent;         /* 16 */
    cv3_ui_slot onServerEditedEvent;              /* 17 */
    cv3_ui_slot onServerUpdatedEvent;             /* 18 */
    void (*onServerErrorEvent)(cv3_scHandlerID id, const char* errorMessage, unsigned int error,
                               const char* returnCode, const char* extraMessage); /* 19 */
    cv3_ui_slot onServerStopEvent;                /* 20 */
    cv3_ui_slot onTextMessageEvent;               /* 21 */
    void (*onTalkStatusChangeEvent)(cv3_scHandlerID id, int status, int isReceivedWhisper, uint16_t clientID); /* 22 */
    void (*onIgnoredWhisperEvent)(cv3_scHandlerID id, uint16_t clientID); /* 23 */
    cv3_ui_slot onConnectionInfoEvent;            /* 24 */
    cv3_ui_slot onServerConnectionInfoEvent;      /* 25 */
    cv3_ui_slot onChannelSubscribeEvent;          /* 26 */
    cv3_ui_slot onChannelSubscribeFinishedEvent;  /* 27 */
    cv3_ui_slot onChannelUnsubscribeEvent;        /* 28 */
    cv3_ui_slot onChannelUnsubscribeFinishedEvent; /* 29 */
    cv3_ui_slot onChannelDescriptionUpdateEvent;  /* 30 */
    cv3_ui_slot onChannelPasswordChangedEvent;    /* 31 */
    void (*onPlaybackShutdownFinishedEvent)(cv3_scHandlerID id); /* 32 */
    void (*onSoundDeviceListChangedEvent)(const char* modeID, int playOrCap); /* 33 */
    /* 34 to 40: handed to the playback manager (34, 35, 36, 39, 40) and the capture manager (37, 38);
     * called on the devices' audio threads. Samples are interleaved signed 16-bit. */
    void (*soundCallback34)(cv3_scHandlerID id, uint16_t clientID, short* samples, int frames,
                            int channels); /* 34: a talker's decoded voice */
    void (*soundCallback35)(cv3_scHandlerID id, uint16_t clientID, short* samples, int frames, int channels,
                            const uint32_t* channelSpeakers, uint32_t* channelFillMask); /* 35: a talker, placed */
    void (*soundCallback36)(cv3_scHandlerID id, short* samples, int frames, int channels,
                            const uint32_t* channelSpeakers, uint32_t* channelFillMask); /* 36: the mix */
    void (*soundCallback37)(cv3_scHandlerID id, short* samples, int frames, int channels,
                            int* flags); /* 37: captured voice */
    void (*soundCallback38)(cv3_scHandlerID id, short* samples, int frames, int channels,
                            int* flags); /* 38: captured voice, in the preprocessor */
    void (*soundCallback39)(cv3_scHandlerID id, uint16_t clientID, float distance, float* volume); /* 39 */
    void (*soundCallback40)(cv3_scHandlerID id, uint64_t waveHandle, float distance, float* volume); /* 40 */
    void (*onUserLoggingMessageEvent)(const char* logMessage, int logLevel, const char* logChannel, uint64_t logID,
                                      const char* logTime, const char* completeLogString); /* 41 */
    void (*onOutgoingDatagramEvent)(const char** data, unsigned int* length); /* 42 */
    void (*onIncomingDatagramEvent)(const char** data, unsigned int* length); /* 43 */
    cv3_ui_slot unusedSlot44;                     /* 44 */
    void (*onCheckServerUniqueIdentifierEvent)(cv3_scHandlerID id, const char* serverUniqueIdentifier,
                                               int* cancelConnect); /* 45 */
    void (*onClientPasswordEncrypt)(cv3_scHandlerID id, const char* plaintext, char* encryptedText,
                                    int encryptedTextByteSize); /* 46 */
    void (*onFileTransferStatusEvent)(uint16_t transferID, unsigned int status, const char* statusMessage,
                                      uint64_t remotefileSize, cv3_scHandlerID id); /* 47 */
    void (*onFileListEvent)(cv3_scHandlerID id, uint64_t channelID, const char* path, const char* name,
                            uint64_t size, uint64_t datetime, int type, uint64_t incompletesize,
                            const char* returnCode); /* 48 */
    void (*onFileListFinishedEvent)(cv3_scHandlerID id, uint64_t channelID, const char* path); /* 49 */
    void (*onFileInfoEvent)(cv3_scHandlerID id, uint64_t channelID, const char* name, uint64_t size,
                            uint64_t datetime); /* 50 */
} ClientUIFunctions;

typedef struct ClientUIFunctionsRare {
    cv3_ui_slot slots0to1[2];                     /* 0 onClientBanFromServerEvent, 1 onClientPokeEvent */
    void (*onClientSelfVariableUpdateEvent)(cv3_scHandlerID id, int flag, const char* oldValue,
                                            const char* newValue); /* 2 */
    cv3_ui_slot slots3to21[19];                   /* 3 to 21: group and permission lists */
    void (*onServerPermissionErrorEvent)(cv3_scHandlerID id, const char* errorMessage, unsigned int error,
                                         const char* returnCode, unsigned int failedPermissionID); /* 22 */
    cv3_ui_slot slots23to52[30];                  /* 23 to 52 */
    void (*onRawServerCommandEvent)(cv3_scHandlerID id, const char* command); /* 53 */
    cv3_ui_slot slots54to65[12];                  /* 54 to 65 */
} ClientUIFunctionsRare;

typedef struct ClientUIFunctionsHidden {
    cv3_ui_slot onChannelPrivateCreatedEvent;     /* 0; always null in this system */
} ClientUIFunctionsHidden;

#ifdef __cplusplus
}
#endif

#endif
