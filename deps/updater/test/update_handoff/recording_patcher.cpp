// Stands in for the patcher in the hand-off's tests: appends to the file after "--log-file" what
// it was given and what it inherited (its arguments, its open descriptors, its session), then
// ends. With no "--log-file" it writes nothing.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::string log_file;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--log-file") log_file = argv[i + 1];
    if (log_file.empty()) return 2;

    std::string descriptors;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || std::atoi(name.c_str()) == ::dirfd(folder)) continue;
            descriptors += " " + name;
        }
        ::closedir(folder);
    }
    std::ofstream out(log_file, std::ios::app);
    for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << "\n";
    out << "fds" << descriptors << "\n";
    out << "session leader " << (::getsid(0) == ::getpid() ? "yes" : "no") << "\n";
    out << "end\n";
    return 0;
}
