/*
 * Works on a tree through open folder descriptors and calls relative to them, so an entry is named
 * inside a folder already held instead of by a full path walked again. To reach an entry,
 * open_parent yields its folder's descriptor and last component, the pair that the members which
 * hash, replace or remove an entry take. Failures surface as Tree_Error with an errno value, or as
 * Tree_Refusal for an entry of the wrong kind; remove_tree reports through a string instead. The
 * one piece of state is m_hook, which check asks before the system call it guards.
 */
#include "patcher/tree_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "corvelant_common_lib/src/encryption/sha.h"

namespace client::updater::patcher {

namespace {

// O_NOFOLLOW covers the last component of the name given to openat, which is why open_parent
// passes one component at a time.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The name a new file is written under before it replaces its entry; a leftover of a killed run
// is replaced too.
constexpr const char* NEW_FILE_NAME = ".patcher-new";

std::string error_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The names in a folder, read through a duplicate so the caller's descriptor stays usable.
std::vector<std::pair<std::string, unsigned char>> list_folder(int folder) {
    // fdopendir takes over the descriptor it is given and closedir closes it, hence the duplicate.
    // A duplicate shares its read position with the original, so the rewind below is needed to
    // list from the start when the folder was read before.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw Tree_Error("cannot read a folder", errno);
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int error = errno;
        ::close(copy);
        throw Tree_Error("cannot read a folder", error);
    }
    ::rewinddir(dir);
    std::vector<std::pair<std::string, unsigned char>> names;
    // readdir returns null both at the end and on an error, and errno alone tells them apart. It
    // is cleared again after each entry because building the string or growing the vector may set
    // it.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name, entry->d_type);
        errno = 0;
    }
    // Saved before closedir, which may overwrite errno.
    const int error = errno;
    ::closedir(dir);
    if (error) throw Tree_Error("cannot read a folder", error);
    return names;
}

// pread takes its own offset and leaves the descriptor's position alone, so replace_file can hash
// the file it has just written without seeking back. The descriptor must be open for reading.
Sha512 hash_descriptor(int fd, const std::string& name) {
    corvenative_crypto::Sha<512> sha;
    std::vector<char> buffer(256 * 1024);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Tree_Error("cannot read " + name, errno);
        }
        if (got == 0) break;
        sha.update(buffer.data(), static_cast<size_t>(got));
        offset += got;
    }
    return sha.finish();
}

}  // namespace

const char* file_op_name(File_Op op) {
    switch (op) {
        case File_Op::create_folder: return "create folder";
        case File_Op::create_file: return "create file";
        case File_Op::write: return "write";
        case File_Op::sync: return "sync";
        case File_Op::rename: return "rename";
        case File_Op::remove: return "remove";
        case File_Op::link: return "link";
        case File_Op::chmod: return "chmod";
        case File_Op::exchange: return "exchange";
    }
    // Reached for a value outside the enumerators; the switch has no default, so a compiler can
    // warn when a new operation lacks a name.
    return "?";
}

Tree_Error::Tree_Error(const std::string& what, int error)
    : std::runtime_error(error_text(what, error)), m_error(error) {}

// Throws before the system call is made, so an injected fault leaves that step undone, just as a
// call refused by the system would.
void Tree_Ops::check(File_Op op, const std::string& what) {
    if (!m_hook) return;
    if (const int error = m_hook(op)) throw Tree_Error(what, error);
}

Unique_Fd Tree_Ops::open_folder(int at, const std::string& name) {
    Unique_Fd fd(::openat(at, name.c_str(), FOLDER_FLAGS));
    if (!fd) throw Tree_Error("cannot open the folder " + name, errno);
    return fd;
}

void Tree_Ops::sync(int fd, const std::string& what) {
    check(File_Op::sync, "cannot sync " + what);
    if (::fsync(fd) != 0) throw Tree_Error("cannot sync " + what, errno);
}

void Tree_Ops::copy_file(int from, int to, const std::string& name, mode_t mode) {
    Unique_Fd source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) throw Tree_Error("cannot open " + name, errno);
    check(File_Op::create_file, "cannot create " + name);
    // O_EXCL makes an entry already in the target an error instead of overwriting it. The file
    // stays private to its owner (0600) until its content is complete and fchmod gives it the real
    // mode.
    Unique_Fd target(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target) throw Tree_Error("cannot create " + name, errno);
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) throw Tree_Error("cannot read " + name, errno);
    // One request per 16 MiB, so an injected fault can land between two of them.
    off_t left = st.st_size;
    // Cleared at the first sign that the kernel cannot copy between these two files, and then left
    // so for the rest of the file.
    bool in_kernel = true;
    std::vector<char> buffer;
    while (left > 0) {
        check(File_Op::write, "cannot write " + name);
        // A 40 MiB file goes in requests of 16, 16 and 8 MiB when each is fully served; a short
        // result just leaves more for the next round.
        const size_t chunk = static_cast<size_t>(std::min<off_t>(left, 16 << 20));
        ssize_t done = -1;
        if (in_kernel) {
            // The null offsets make the call use and advance both descriptors' own positions, so
            // the read and write fallback can take over at the byte where the kernel copy stopped.
            done = ::copy_file_range(source.get(), nullptr, target.get(), nullptr, chunk, 0);
            if (done < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                in_kernel = false;
                // Nothing was copied, so left is unchanged. The retry passes through check again
                // and counts as another write for the hook.
                continue;
            }
        } else {
            // The fallback moves at most 1 MiB a round, so it asks the hook more often than the
            // kernel copy does.
            buffer.resize(std::min<size_t>(chunk, 1 << 20));
            done = ::read(source.get(), buffer.data(), buffer.size());
            if (done > 0) {
                // write may take less than it was given; the loop finishes the block, because the
                // source position has already moved past it.
                for (ssize_t written = 0; written < done;) {
                    const ssize_t n =
                        ::write(target.get(), buffer.data() + written, static_cast<size_t>(done - written));
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) throw Tree_Error("cannot write " + name, errno);
                    written += n;
                }
            }
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) throw Tree_Error("cannot copy " + name, errno);
        if (done == 0) break;  // the file shrank while it was copied: what was read is the copy
        left -= done;
    }
    check(File_Op::chmod, "cannot set the mode of " + name);
    // fchmod is not subject to the umask, unlike the mode given to openat. The mask drops the
    // set-id and sticky bits: 04755 becomes 0755.
    if (::fchmod(target.get(), mode & 0777) != 0) throw Tree_Error("cannot set the mode of " + name, errno);
    sync(target.get(), name);
}

void Tree_Ops::copy_tree(int from, int to, std::string_view skip) {
    for (const auto& [name, type] : list_folder(from)) {
        if (name == skip) continue;
        struct stat st {};
        // The kind is taken from fstatat and not from the listed type, which some file systems
        // leave unknown; the mode is needed anyway.
        if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            throw Tree_Error("cannot read " + name, errno);
        if (S_ISDIR(st.st_mode)) {
            check(File_Op::create_folder, "cannot create the folder " + name);
            // Created as 0700 so that it can be filled even when the original is read-only, such
            // as 0555. The original's permissions follow once the children are in place.
            if (::mkdirat(to, name.c_str(), 0700) != 0) throw Tree_Error("cannot create the folder " + name, errno);
            Unique_Fd source = open_folder(from, name);
            Unique_Fd target = open_folder(to, name);
            // The empty skip matches no entry, so the exclusion holds at the top level and not for
            // a deeper entry of the same name. Each level of recursion keeps two more descriptors
            // open.
            copy_tree(source.get(), target.get(), {});
            check(File_Op::chmod, "cannot set the mode of " + name);
            if (::fchmod(target.get(), st.st_mode & 0777) != 0)
                throw Tree_Error("cannot set the mode of " + name, errno);
            sync(target.get(), name);
        } else if (S_ISREG(st.st_mode)) {
            copy_file(from, to, name, st.st_mode);
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX + 1];
            // readlinkat neither terminates the text nor reports truncation, so a completely
            // filled buffer is treated as too long. That also leaves room for the terminator
            // written at target[n].
            const ssize_t n = ::readlinkat(from, name.c_str(), target, sizeof target);
            if (n < 0 || static_cast<size_t>(n) >= sizeof target)
                throw Tree_Error("cannot read the link " + name, n < 0 ? errno : ENAMETOOLONG);
            target[n] = 0;
            check(File_Op::link, "cannot create the link " + name);
            // The link's text is copied unchanged: a relative link resolves from its new place, an
            // absolute one still points where it did.
            if (::symlinkat(target, to, name.c_str()) != 0)
                throw Tree_Error("cannot create the link " + name, errno);
        }
    }
    sync(to, "a folder");
}

Unique_Fd Tree_Ops::open_parent(int root, std::string_view relative, bool create, std::string& name) {
    // Starting from a duplicate lets the walk close each folder it leaves without closing the
    // caller's root, and gives the caller a descriptor of its own even when relative has no slash.
    Unique_Fd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!folder) throw Tree_Error("cannot open the staged copy", errno);
    size_t begin = 0;
    while (true) {
        // For "lib/libx.so" the slash is at 3, so "lib" is opened and begin becomes 4; the next
        // search finds no slash and name becomes "libx.so". The last component is not opened or
        // checked here.
        const size_t end = relative.find('/', begin);
        if (end == std::string_view::npos) break;
        const std::string part(relative.substr(begin, end - begin));
        Unique_Fd next(::openat(folder.get(), part.c_str(), FOLDER_FLAGS));
        if (!next && errno == ENOENT) {
            if (!create) return {};
            check(File_Op::create_folder, "cannot create the folder " + part);
            // EEXIST is accepted because something may have made the entry since the failed open.
            // The open that follows decides whether it is really a folder.
            if (::mkdirat(folder.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
                throw Tree_Error("cannot create the folder " + part, errno);
            next = Unique_Fd(::openat(folder.get(), part.c_str(), FOLDER_FLAGS));
        }
        // With these flags a link or a plain file in the folder's place shows up as one of these
        // two errors. errno still belongs to the latest openat.
        if (!next && (errno == ELOOP || errno == ENOTDIR))
            throw Tree_Refusal(std::string(relative) + " leads through a link or a file");
        if (!next) throw Tree_Error("cannot open the folder " + part, errno);
        folder = std::move(next);
        begin = end + 1;
    }
    name = std::string(relative.substr(begin));
    return folder;
}

std::optional<Sha512> Tree_Ops::hash_entry(int folder, const std::string& name) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check below then
    // refuses it. That check uses the descriptor, so it describes the very file that gets hashed.
    Unique_Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd && errno == ENOENT) return std::nullopt;
    if (!fd && errno == ELOOP) throw Tree_Refusal(name + " is a link");
    if (!fd) throw Tree_Error("cannot open " + name, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw Tree_Error("cannot read " + name, errno);
    if (!S_ISREG(st.st_mode)) throw Tree_Refusal(name + " is not a regular file");
    return hash_descriptor(fd.get(), name);
}

void Tree_Ops::replace_file(int folder, const std::string& name, const std::vector<uint8_t>& data, mode_t mode,
                            const Sha512& expected) {
    ::unlinkat(folder, NEW_FILE_NAME, 0);
    check(File_Op::create_file, "cannot create " + name);
    // Opened for reading too, because the content is hashed back through the same descriptor. The
    // unlink above clears a leftover that O_EXCL would otherwise trip over.
    Unique_Fd fd(::openat(folder, NEW_FILE_NAME, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw Tree_Error("cannot create " + name, errno);
    try {
        // 20 MiB of data goes out as 8, 8 and 4 MiB when no write is cut short, with the hook
        // asked before each. Empty data skips the loop and gives an empty file.
        constexpr size_t CHUNK = 8 << 20;
        for (size_t written = 0; written < data.size();) {
            check(File_Op::write, "cannot write " + name);
            const ssize_t n = ::write(fd.get(), data.data() + written, std::min(CHUNK, data.size() - written));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw Tree_Error("cannot write " + name, errno);
            written += static_cast<size_t>(n);
        }
        sync(fd.get(), name);
        // Checked before the rename, so on a mismatch the existing entry is still untouched and
        // the handler below removes the new file.
        if (hash_descriptor(fd.get(), name) != expected)
            throw Tree_Refusal(name + " does not match its destination hash");
        check(File_Op::chmod, "cannot set the mode of " + name);
        if (::fchmod(fd.get(), mode) != 0) throw Tree_Error("cannot set the mode of " + name, errno);
        struct stat st {};
        // The rename would fail on a folder anyway; looking first turns that into a refusal
        // instead of a system error. A missing entry is fine here.
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            throw Tree_Refusal(name + " is a folder");
        check(File_Op::rename, "cannot replace " + name);
        // A rename within one folder is atomic: a reader finds the old file or the new one under
        // name, not a partial one.
        if (::renameat(folder, NEW_FILE_NAME, folder, name.c_str()) != 0)
            throw Tree_Error("cannot replace " + name, errno);
    } catch (...) {
        ::unlinkat(folder, NEW_FILE_NAME, 0);
        throw;
    }
}

void Tree_Ops::set_mode(int folder, const std::string& name, mode_t mode) {
    // The mode is set through a descriptor, so it lands on the entry that was opened. A link fails
    // the open and, like a missing file, becomes a Tree_Error.
    Unique_Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throw Tree_Error("cannot open " + name, errno);
    check(File_Op::chmod, "cannot set the mode of " + name);
    if (::fchmod(fd.get(), mode) != 0) throw Tree_Error("cannot set the mode of " + name, errno);
}

void Tree_Ops::remove_file(int folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing entry returns before check, so the hook does not count it as a removal.
        if (errno == ENOENT) return;
        throw Tree_Error("cannot read " + name, errno);
    }
    if (S_ISDIR(st.st_mode)) throw Tree_Refusal(name + " is a folder");
    check(File_Op::remove, "cannot remove " + name);
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) throw Tree_Error("cannot remove " + name, errno);
}

void Tree_Ops::create_small_file(int folder, const std::string& name, std::string_view text, mode_t mode) {
    check(File_Op::create_file, "cannot create " + name);
    // The open stays outside the try block: when it fails with EEXIST the file belongs to someone
    // else, and the handler below must not unlink it. take_update_lock relies on that error. The
    // umask applies to mode here.
    Unique_Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) throw Tree_Error("cannot create " + name, errno);
    try {
        check(File_Op::write, "cannot write " + name);
        // One write is expected to take the whole text; a short count is treated as a failure, and
        // the partial file is removed.
        if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw Tree_Error("cannot write " + name, errno ? errno : EIO);
        sync(fd.get(), name);
        // Syncing the file does not make its name durable; that takes a sync of the folder holding
        // it.
        sync(folder, "the folder of " + name);
    } catch (...) {
        ::unlinkat(folder, name.c_str(), 0);
        throw;
    }
}

void Tree_Ops::exchange(int folder, const std::string& a, const std::string& b) {
    check(File_Op::exchange, "cannot exchange " + a + " and " + b);
    // The swap is atomic and needs both names to exist, so there is no moment at which either is
    // missing.
    if (::renameat2(folder, a.c_str(), folder, b.c_str(), RENAME_EXCHANGE) != 0)
        throw Tree_Error("cannot exchange " + a + " and " + b, errno);
}

void Tree_Ops::rename(int folder, const std::string& from, const std::string& to) {
    check(File_Op::rename, "cannot rename " + from + " to " + to);
    if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0)
        throw Tree_Error("cannot rename " + from + " to " + to, errno);
}

bool Tree_Ops::remove_tree(int at, const std::string& name, std::string& problem) {
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        problem = error_text("cannot read " + name, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT) return true;
        problem = error_text("cannot remove " + name, errno);
        return false;
    }
    bool ok = true;
    try {
        Unique_Fd folder = open_folder(at, name);
        // The recursive call stands before "&& ok" so that it still runs after an earlier failure;
        // the other order would stop at the first entry that cannot be removed.
        for (const auto& entry : list_folder(folder.get())) ok = remove_tree(folder.get(), entry.first, problem) && ok;
    } catch (const std::exception& e) {
        problem = e.what();
        return false;
    }
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        // After a child failed, this folder is usually just not empty, so the child's message is
        // kept as the more useful one.
        if (ok) problem = error_text("cannot remove " + name, errno);
        return false;
    }
    return ok;
}

}  // namespace client::updater::patcher
