/* The sound backend plug-in interface: the records, callbacks and the fifteen exports that every
 * plug-in library in the "soundbackends" folder offers. Plain C, so plug-ins can be written in C.
 *
 * Layout (little-endian, 64-bit pointers) is part of the interface and checked below:
 *   SoundBackendInfo          api_version@0 mode_id@8 priority@16 add_default_device@20
 *                             accepts_custom_devices@21
 *   SoundBackendDeviceRecord  512 bytes: id_length@0 name_length@1 id@8 (248 bytes) name@256 (256)
 *   SoundBackendBlock         24 bytes: open_id@0 samples@8 frames@16
 *
 * Results: 0 is success; any other value is the plug-in's own error code, except that
 * openDevice answers -16 for a busy device and -2572 for a permission error. */
#ifndef CV3_SOUND_BACKEND_H
#define CV3_SOUND_BACKEND_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CV3SB_API_VERSION 1

/* Device types: the direction plus one. */
#define CV3SB_DEVICETYPE_PLAYBACK 1
#define CV3SB_DEVICETYPE_CAPTURE 2

/* notify types */
#define CV3SB_NOTIFY_DEFAULTDEVICECHANGED 1 /* value: device type of the new default */
#define CV3SB_NOTIFY_DEVICEADDED 2          /* accepted and ignored */
#define CV3SB_NOTIFY_DEVICEREMOVED 3        /* accepted and ignored */
#define CV3SB_NOTIFY_DEVICESTATECHANGED 4   /* value: one of the device states */

/* device states */
#define CV3SB_DEVICESTATE_AVAILABLE 1
#define CV3SB_DEVICESTATE_UNPLUGGED 2
#define CV3SB_DEVICESTATE_UNAVAILABLE 4
#define CV3SB_DEVICESTATE_NEED_REOPEN 8

/* openDevice results the program gives a meaning to */
#define CV3SB_ERROR_BUSY (-16)
#define CV3SB_ERROR_PERMISSION (-2572)

#define CV3SB_DEVICE_ID_BYTES 248
#define CV3SB_DEVICE_NAME_BYTES 256

struct SoundBackendInfo {
    int32_t api_version;
    const char* mode_id; /* UTF-8, NUL-terminated */
    int32_t priority;    /* lowest value: default mode */
    uint8_t add_default_device;
    uint8_t accepts_custom_devices;
};

struct SoundBackendDeviceRecord {
    uint8_t id_length;
    uint8_t name_length;
    uint8_t reserved[6];
    char id[CV3SB_DEVICE_ID_BYTES];     /* not NUL-terminated */
    char name[CV3SB_DEVICE_NAME_BYTES]; /* not NUL-terminated */
};

struct SoundBackendBlock {
    uint32_t open_id; /* open id of the device, or the echo id for an echo block */
    uint32_t reserved;
    void* samples;    /* interleaved, in the device's format */
    int32_t frames;
};

typedef intptr_t (*SoundBackendNotifyFn)(void* context, uint32_t type, const char* device_id, uint32_t value);
typedef intptr_t (*SoundBackendPlaybackFn)(void* context, const char* device_id, struct SoundBackendBlock* block);
typedef intptr_t (*SoundBackendCaptureFn)(void* context, const char* device_id, struct SoundBackendBlock* captured,
                                          struct SoundBackendBlock* echo);
typedef intptr_t (*SoundBackendLogFn)(void* context, const char* detail, const char* message, int32_t level);

struct SoundBackendCallbacks {
    void* context; /* handed back as the first argument of every callback */
    SoundBackendNotifyFn notify;
    SoundBackendPlaybackFn playback; /* returns the frames delivered */
    SoundBackendCaptureFn capture;
    SoundBackendLogFn log;
};

typedef void (*SoundBackendDeviceRecordFn)(const struct SoundBackendDeviceRecord* record, void* context);

/* The fifteen exports, in the order the loader resolves them. */
typedef int32_t (*cv3soundbackend_isSupported_fn)(void);
typedef const struct SoundBackendInfo* (*cv3soundbackend_getInfo_fn)(void);
typedef int32_t (*cv3soundbackend_lockDSP_fn)(void* handle);
typedef int32_t (*cv3soundbackend_unlockDSP_fn)(void* handle);
typedef int32_t (*cv3soundbackend_initialize_fn)(void** handle, const struct SoundBackendCallbacks* callbacks);
typedef int32_t (*cv3soundbackend_finalize_fn)(void* handle);
typedef int32_t (*cv3soundbackend_enumDevices_fn)(void* handle, uint8_t device_type, SoundBackendDeviceRecordFn on_device,
                                                  void* context);
typedef int32_t (*cv3soundbackend_getDefaultDevice_fn)(void* handle, uint8_t device_type,
                                                       struct SoundBackendDeviceRecord* record);
typedef int32_t (*cv3soundbackend_getErrorString_fn)(int32_t code, const char** text);
typedef int32_t (*cv3soundbackend_openDevice_fn)(void* handle, uint8_t device_type, const char* device_id,
                                                 uint32_t open_id, uint32_t* channels, uint32_t* bits_per_sample,
                                                 uint32_t* sample_rate, uint32_t* channel_mask);
typedef int32_t (*cv3soundbackend_closeDevice_fn)(void* handle, uint8_t device_type, const char* device_id,
                                                  uint32_t open_id);
typedef int32_t (*cv3soundbackend_startDevice_fn)(void* handle, uint8_t device_type, const char* device_id,
                                                  uint32_t open_id);
typedef int32_t (*cv3soundbackend_stopDevice_fn)(void* handle, uint8_t device_type, const char* device_id,
                                                 uint32_t open_id);
/* playback_device_id NULL removes the association. */
typedef int32_t (*cv3soundbackend_associateAECDevice_fn)(void* handle, const char* capture_device_id,
                                                         const char* playback_device_id, uint32_t capture_open_id,
                                                         uint32_t* channels, uint32_t* bits_per_sample,
                                                         uint32_t* sample_rate, uint32_t* echo_id);
typedef int32_t (*cv3soundbackend_waitForClosedDevices_fn)(void* handle);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(offsetof(SoundBackendInfo, mode_id) == 8 && offsetof(SoundBackendInfo, priority) == 16 &&
                  offsetof(SoundBackendInfo, add_default_device) == 20 &&
                  offsetof(SoundBackendInfo, accepts_custom_devices) == 21,
              "plug-in information record layout");
static_assert(sizeof(SoundBackendDeviceRecord) == 512 && offsetof(SoundBackendDeviceRecord, id) == 8 &&
                  offsetof(SoundBackendDeviceRecord, name) == 256,
              "plug-in device record layout");
static_assert(sizeof(SoundBackendBlock) == 24 && offsetof(SoundBackendBlock, samples) == 8 &&
                  offsetof(SoundBackendBlock, frames) == 16,
              "plug-in sample block layout");
#else
_Static_assert(sizeof(struct SoundBackendDeviceRecord) == 512, "plug-in device record layout");
_Static_assert(sizeof(struct SoundBackendBlock) == 24, "plug-in sample block layout");
#endif

#endif
