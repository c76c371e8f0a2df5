// Finds the plug-in libraries in the "soundbackends" folder below the resources path.
// Names that count end in "_linux64.so" (byte-wise, case-sensitive), are longer than that suffix
// and do not start with "_old_"; they are returned as "<folder>/<name>" in listing order.
// Problems are logged on the channel "SoundDevManager"; `searched` tells whether a folder was
// looked at (false without a resources path, so nothing is logged then).
#pragma once

#include <string>
#include <vector>

extern const char* const kSoundBackendSuffix;  // "_linux64.so"

std::vector<std::string> findSoundBackendLibraries(const char* resources_path, bool& searched);

// The file-name rule alone.
bool isSoundBackendLibraryName(const std::string& name);
