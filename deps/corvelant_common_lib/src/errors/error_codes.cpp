#include "corvelant_common_lib/src/errors/error_codes.h"

#include <array>
#include <cstddef>

namespace {

struct Group {
    const char* const* texts;
    std::size_t count;
};

// Each group lists its texts by index; an index past the end of its group is unknown.
constexpr const char* kGeneral[] = {
    "ok",
    "undefined error",
    "not implemented",
    "ok",
};

constexpr const char* kServerSide[] = {
    "command not found",
    "unable to bind network port",
};

constexpr const char* kClient[] = {
    "invalid clientID",
    "client nickname is already in use",
    "client list is corrupt",
    "no free client ID left",
    "client is flooding",
    "client is not logged in",
    "client has no permission to use this feature",
    "could not validate client identity",
    "client identity is not allowed",
    "too many clones already connected",
};

constexpr const char* kChannel[] = {
    "invalid channelID",
    "invalid channel path",
    "client is already in this channel",
    "channel name is already in use",
    "channel still has clients or sub-channels",
    "the default channel cannot be deleted",
    "channel property is not allowed",
    "channel flags conflict",
    "channel order is invalid here",
    "channel is full",
    "channel would be its own parent",
    "channel order refers to no sibling",
    "channel is not permanent",
    "invalid channel password",
};

constexpr const char* kServer[] = {
    "invalid serverID",
    "server is running",
    "server is shutting down",
    "server maxclient reached",
    "invalid server password",
    "server is not running",
    "server is stopped",
    "server is full for this version",
    "server is being updated",
    "server has no free slot",
    "server start is not allowed",
    "server property is not allowed",
    "server is in a virtual state",
    "server version is too old for command",
    "server answer is missing",
    "server time differs too much from the local time",
};

constexpr const char* kParameter[] = {
    "invalid parameter count",
    "invalid parameter type",
    "invalid parameter",
    "parameter not found",
    "convert error",
    "invalid parameter size",
    "missing required parameter",
};

constexpr const char* kConnection[] = {
    "connection error",
    "Connection lost",
    "not connected",
    "no cached connection info",
    "currently not possible",
    "failed connection initialization",
    "could not resolve hostname",
    "invalid server connection handler ID",
    "could not initialize input manager",
    "client library not initialized",
    "server library not initialized",
    "too many server connections",
    "connection is already running",
    "no local socket for the server's address family",
    "connection is being closed",
    "connection state is invalid",
};

constexpr const char* kFileTransfer[] = {
    "invalid file name",
    "invalid file permissions",
    "file already exists",
    "file not found",
    "file input/output error",
    "invalid file transfer ID",
    "invalid file path",
    "no files available",
    "overwrite excludes resume",
    "invalid file size",
    "file already in use",
    "could not open file transfer connection",
    "no space left on device (disk full?)",
    "file exceeds file system's maximum file size",
    "file transfer connection timeout",
    "lost file transfer connection",
    "file exceeds supplied file size",
    "file transfer complete",
    "file transfer canceled",
    "file transfer interrupted",
    "file transfer server quota exceeded",
    "file transfer client quota exceeded",
    "file transfer reset",
    "file transfer limit reached",
};

constexpr const char* kSound[] = {
    "preprocessor disabled",
    "internal preprocessor",
    "internal encoder",
    "internal playback",
    "no capture device available",
    "no playback device available",
    "could not open capture device",
    "could not open playback device",
    "ServerConnectionHandler has a device registered",
    "invalid capture device",
    "invalid playback device",
    "invalid wave file",
    "wave file type not supported",
    "could not open wave file",
    "internal capture",
    "sound backend not loaded",
    "sound backend is busy",
    "device not registered/known",
    "device is already registered",
    "invalid channel count",
    "read error in wave",
    "sound need more data",
    "sound device was busy",
    "there is no sound data for this period",
    "Channelmask set bits count (speakers) is not the same as channel (count)",
};

constexpr const char* kPermission[] = {
    "invalid permission group ID",
    "duplicate permission entry",
    "invalid permission ID",
    "permission is not assigned",
    "permission is not granted",
    "permission value out of range",
    "permission group is in use",
    "permission group is not empty",
    "insufficient permission power",
    "insufficient permission modify power",
    "invalid permission value",
    "permission list is incomplete",
    "permission error",
};

constexpr const char* kAccount[] = {
    "myCorvelant ID is invalid",
};

// Certificate-chain reader statuses mapped into this group: 1..4, 101..106 and 108..115.
constexpr const char* kCertificateChain[] = {
    "certificate chain: crypto failure",
    "certificate chain: invalid signature",
    "certificate chain: invalid public key",
    "certificate chain: random source failure",
    "certificate chain: out of memory",
    "certificate chain: invalid argument",
    "certificate chain: empty input",
    "certificate chain: truncated input",
    "certificate chain: unsupported version",
    "certificate chain: no chain",
    "certificate chain: validity outside the parent's",
    "certificate chain: too many blocks",
    "certificate chain: block is not a host certificate",
    "certificate chain: host name does not match",
    "certificate chain: not yet valid",
    "certificate chain: expired",
    "certificate chain: block index out of range",
    "certificate chain: key derivation failed",
};

template <std::size_t N>
constexpr Group group(const char* const (&texts)[N]) {
    return Group{texts, N};
}

constexpr Group kNone{nullptr, 0};

// Index = group (high byte of the code).
constexpr std::array<Group, 20> kGroups = {
    group(kGeneral), group(kServerSide), group(kClient),    group(kChannel),
    group(kServer),  kNone,              group(kParameter), group(kConnection),
    group(kFileTransfer), group(kSound), group(kPermission), kNone,
    kNone, kNone, kNone, kNone, kNone, kNone,
    group(kAccount), group(kCertificateChain),
};

}  // namespace

const char* getErrorText(uint32_t code) {
    const uint32_t high = code >> 8;
    const uint32_t index = code & 0xFFu;
    if (high >= kGroups.size()) return "unknown error code";
    const Group& g = kGroups[high];
    if (index >= g.count) return "unknown error code";
    return g.texts[index];
}
