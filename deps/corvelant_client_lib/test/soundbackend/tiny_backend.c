/* A tiny plug-in for the loader tests: one playback and one capture device, no audio. Compile-time
 * switches leave out exports or change the information record. tiny_backend_calls() lists the
 * calls made so far, separated by spaces. */
#include <stdio.h>
#include <string.h>

#include "soundbackend/cv3_sound_backend.h"

#ifndef API_VERSION
#define API_VERSION 1
#endif
#ifndef MODE_ID
#define MODE_ID "tiny"
#endif

/* Keeps the symbol visible to dlsym even when the build hides symbols by default. */
#define EXPORT __attribute__((visibility("default")))

/* Every handle on one mapping shares this record, and it is empty again after the library is
   unmapped and reloaded. */
static char calls[4096];
/* Borrowed pointer, set by initialize and dropped by finalize; the program's structure must stay
   alive in between. */
static const struct SoundBackendCallbacks* callbacks;
/* Only its address is used, as a non-null handle; the value is not read. */
static int handle_value;

/* Appends at the current end, with a space only if something is already there: "open" followed by
   "close" becomes "open close". snprintf gets the space that is left, so a full buffer cuts the
   text short instead of overrunning. */
static void record_call(const char* name) {
    size_t used = strlen(calls);
    snprintf(calls + used, sizeof calls - used, "%s%s", used ? " " : "", name);
}

EXPORT const char* tiny_backend_calls(void) { return calls; }

/* Sends a log line through the program's callback. */
EXPORT void tiny_backend_log(const char* detail, const char* message, int level) {
    /* Before initialize and after finalize there is no callback, and the line is dropped. */
    if (callbacks) callbacks->log(callbacks->context, detail, message, level);
}

/* Each length is stored in one byte, and the text must fit the record's arrays. Clearing the
   record first removes the bytes of a previous, longer entry. */
static void fill(struct SoundBackendDeviceRecord* r, const char* id, const char* name) {
    memset(r, 0, sizeof *r);
    r->id_length = (uint8_t)strlen(id);
    r->name_length = (uint8_t)strlen(name);
    memcpy(r->id, id, r->id_length);
    memcpy(r->name, name, r->name_length);
}

EXPORT int32_t cv3soundbackend_isSupported(void) {
    record_call("isSupported");
#ifdef UNSUPPORTED
    /* Nonzero means no support; the loader test expects initialize to follow all the same. */
    return 1;
#else
    return 0;
#endif
}

static const struct SoundBackendInfo info = {API_VERSION, MODE_ID, 5, 0, 0};
/* Leaves no entry, so the record can be empty even after the information was read. */
EXPORT const struct SoundBackendInfo* cv3soundbackend_getInfo(void) { return &info; }
EXPORT int32_t cv3soundbackend_lockDSP(void* h) { (void)h; record_call("lock"); return 0; }
EXPORT int32_t cv3soundbackend_unlockDSP(void* h) { (void)h; record_call("unlock"); return 0; }

EXPORT int32_t cv3soundbackend_initialize(void** h, const struct SoundBackendCallbacks* cb) {
    record_call("initialize");
    callbacks = cb;
    *h = &handle_value;
    return 0;
}

EXPORT int32_t cv3soundbackend_finalize(void* h) {
    (void)h;
    record_call("finalize");
    callbacks = NULL;
    return 0;
}

EXPORT int32_t cv3soundbackend_enumDevices(void* h, uint8_t type, SoundBackendDeviceRecordFn on_device, void* ctx) {
    struct SoundBackendDeviceRecord r;
    (void)h;
    record_call("enum");
#ifdef BAD_RECORD
    /* fill stores the correct id length of 1, which is then replaced by 249. The valid record sent
       afterwards shows whether the caller carries on past a bad one. */
    fill(&r, "x", "too long");
    r.id_length = 249;
    on_device(&r, ctx);
#endif
    fill(&r, type == CV3SB_DEVICETYPE_PLAYBACK ? "spk" : "mic", type == CV3SB_DEVICETYPE_PLAYBACK ? "Speaker" : "Mic");
    on_device(&r, ctx);
    return 0;
}

EXPORT int32_t cv3soundbackend_getDefaultDevice(void* h, uint8_t type, struct SoundBackendDeviceRecord* r) {
    (void)h;
    fill(r, type == CV3SB_DEVICETYPE_PLAYBACK ? "spk" : "mic", type == CV3SB_DEVICETYPE_PLAYBACK ? "Speaker" : "Mic");
    return 0;
}

#ifndef OMIT_ERRSTR
EXPORT int32_t cv3soundbackend_getErrorString(int32_t code, const char** text) {
    /* One buffer serves all calls, so a text is valid only until the next call. */
    static char buffer[64];
    snprintf(buffer, sizeof buffer, "tiny failure %d", (int)code);
    *text = buffer;
    return 0;
}
#endif

#ifndef OMIT_OPEN
EXPORT int32_t cv3soundbackend_openDevice(void* h, uint8_t type, const char* id, uint32_t open_id, uint32_t* channels,
                                          uint32_t* bits, uint32_t* rate, uint32_t* mask) {
    (void)h; (void)type; (void)open_id;
    record_call("open");
    /* Fails after the call is recorded but before the outputs are touched, so a busy open shows in
       the list and the caller's format values stay as they were. */
    if (strcmp(id, "busy") == 0) return CV3SB_ERROR_BUSY;
    *channels = 2; *bits = 16; *rate = 48000; *mask = 3;
    return 0;
}
#endif

EXPORT int32_t cv3soundbackend_closeDevice(void* h, uint8_t t, const char* id, uint32_t o) {
    (void)h; (void)t; (void)id; (void)o; record_call("close"); return 0;
}
EXPORT int32_t cv3soundbackend_startDevice(void* h, uint8_t t, const char* id, uint32_t o) {
    (void)h; (void)t; (void)id; (void)o; record_call("start"); return 0;
}
EXPORT int32_t cv3soundbackend_stopDevice(void* h, uint8_t t, const char* id, uint32_t o) {
    (void)h; (void)t; (void)id; (void)o; record_call("stop"); return 0;
}

EXPORT int32_t cv3soundbackend_associateAECDevice(void* h, const char* cap, const char* play, uint32_t o,
                                                  uint32_t* channels, uint32_t* bits, uint32_t* rate, uint32_t* echo) {
    (void)h; (void)cap; (void)o;
    record_call(play ? "associate" : "dissociate");
    *channels = 2; *bits = 16; *rate = 48000; *echo = 77;
    return 0;
}

#ifndef OMIT_WAIT
EXPORT int32_t cv3soundbackend_waitForClosedDevices(void* h) { (void)h; record_call("wait"); return 0; }
#endif
