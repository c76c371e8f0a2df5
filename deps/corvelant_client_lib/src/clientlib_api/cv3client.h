/* The flat function API of the voice client library. Every function returns a voice error code
 * (0 for success). Texts and arrays handed out are allocated by the library and freed by the
 * caller with cv3client_freeMemory; id arrays end with 0. Initialise before any other call and
 * destroy after all other calls have returned. */
#ifndef CV3CLIENT_H
#define CV3CLIENT_H

#include <stdint.h>

#include "clientlib_api/cv3client_ui_functions.h"

#ifdef __cplusplus
extern "C" {
#endif

unsigned int cv3client_initClientLib(const ClientUIFunctions* functions, const ClientUIFunctionsRare* functionsRare,
                                     int usedLogTypes, const char* logFileFolder, const char* resourcesFolder);
unsigned int cv3client_destroyClientLib(void);
unsigned int cv3client_freeMemory(void* pointer);

unsigned int cv3client_spawnNewServerConnectionHandler(int port, uint64_t* result);
unsigned int cv3client_destroyServerConnectionHandler(uint64_t serverConnectionHandlerID);
unsigned int cv3client_getServerConnectionHandlerList(uint64_t** result);
/* Hands back a cache block that the library exported at the last shutdown: 0 when it was read,
 * 1538 when it was empty or unreadable. */
unsigned int cv3client_loadClientLibCache(const void* data, int length);

unsigned int cv3client_createIdentity(char** result);
unsigned int cv3client_getIdentitySecurityLevel(const char* identityString, int* result);
unsigned int cv3client_improveIdentitySecurityLevel(const char* identityString, int wantedLevel, char** result);
unsigned int cv3client_identityStringToUniqueIdentifier(const char* identityString, char** result);
unsigned int cv3client_uniqueIdentifierToFileName(const char* uniqueIdentifier, char** result);
unsigned int cv3client_stopIdentityImprovement(void);

/* defaultChannelArray: texts ended by an empty text; null for none. */
unsigned int cv3client_startConnectionEx(uint64_t serverConnectionHandlerID, const char* identity, const char* ip,
                                         unsigned int port, const char* enteredAddress, const char* nickname,
                                         const char** defaultChannelArray, int rawChannelPath,
                                         const char* defaultChannelPassword, const char* serverPassword,
                                         const char* hardwareId, const char* metaData);
unsigned int cv3client_startConnection(uint64_t serverConnectionHandlerID, const char* identity, const char* ip,
                                       unsigned int port, const char* enteredAddress, const char* nickname,
                                       const char** defaultChannelArray, int rawChannelPath,
                                       const char* defaultChannelPassword, const char* serverPassword,
                                       const char* hardwareId);
unsigned int cv3client_stopConnection(uint64_t serverConnectionHandlerID, const char* quitMessage);
/* The unique identifier the handler's server must have ("" for none), kept for later connections.
 * A server reached by a numeric address is accepted only when its certificate names that address,
 * or when its identifier is the pinned one. */
unsigned int cv3client_setServerIdentifierPin(uint64_t serverConnectionHandlerID, const char* uniqueIdentifier);

#ifdef __cplusplus
}
#endif

#endif
