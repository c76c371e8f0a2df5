#include "soundbackend/backend_folder.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "corvelog/log.h"

const char* const kSoundBackendSuffix = "_linux64.so";

namespace {
const char* const kChannel = "SoundDevManager";
}

bool isSoundBackendLibraryName(const std::string& name) {
    const std::string suffix = kSoundBackendSuffix;
    if (name.size() <= suffix.size()) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    return name.compare(0, 5, "_old_") != 0;
}

std::vector<std::string> findSoundBackendLibraries(const char* resources_path, bool& searched) {
    std::vector<std::string> paths;
    searched = false;
    if (!resources_path) return paths;
    searched = true;
    std::string folder = resources_path;
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += "/";
    folder += "soundbackends";

    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            writeLogEntry(std::string("Error getting soundbackends dir: ") + std::strerror(errno), LogLevel_ERROR,
                          kChannel, 0);
            return paths;
        }
        writeLogEntry("Could not find soundbackends folder " + folder + ".", LogLevel_WARNING, kChannel, 0);
        return paths;
    }
    if (!S_ISDIR(status.st_mode)) {
        writeLogEntry("Could not find soundbackends folder " + folder + ".", LogLevel_WARNING, kChannel, 0);
        return paths;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        writeLogEntry(std::string("Error getting soundbackends") + std::strerror(errno), LogLevel_ERROR, kChannel, 0);
        return paths;
    }
    for (;;) {
        errno = 0;
        const dirent* item = readdir(dir);
        if (!item) {
            if (errno != 0)
                writeLogEntry(std::string("Error getting soundbackends") + std::strerror(errno), LogLevel_ERROR,
                              kChannel, 0);
            break;
        }
        const std::string name = item->d_name;
        if (isSoundBackendLibraryName(name)) paths.push_back(folder + "/" + name);
    }
    closedir(dir);
    return paths;
}
