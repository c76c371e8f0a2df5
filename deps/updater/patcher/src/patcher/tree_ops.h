// The patcher's file operations on folder descriptors: copying a tree, walking to an entry of a
// patch without ever following a symbolic link, writing, hashing and removing files, syncing, and
// removing a whole tree. Every operation that changes the disk first asks the fault hook, so tests
// can fail the n-th of them (a full disk, a failing write, a refused exchange). One thread.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/unique_fd.h"

namespace client::updater::patcher {

using Sha512 = std::array<uint8_t, 64>;

enum class File_Op { create_folder, create_file, write, sync, rename, remove, link, chmod, exchange };
const char* file_op_name(File_Op op);

// Called before each operation that changes the disk; a non-zero result (an errno value) fails
// the operation with that error. Empty: nothing is injected.
using Fault_Hook = std::function<int(File_Op)>;

// A failed operation: what was being done, on which path, and the system's error.
class Tree_Error : public std::runtime_error {
public:
    Tree_Error(const std::string& what, int error);
    int error() const { return m_error; }

private:
    int m_error;
};

// An entry that would leave the tree (through a symbolic link or a non-folder component) or is
// of the wrong type for what the patch does with it.
class Tree_Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Tree_Ops {
public:
    explicit Tree_Ops(Fault_Hook hook = {}) : m_hook(std::move(hook)) {}

    // A folder below `at` (AT_FDCWD for a path), never through a symbolic link. Throws Tree_Error.
    static Unique_Fd open_folder(int at, const std::string& name);

    // Copies the content of folder `from` into the empty folder `to`: folders, regular files
    // (permissions kept, set-id bits dropped) and symbolic links as links. Every file and folder is
    // synced. A top-level entry named `skip` is left out. Other file types are skipped.
    void copy_tree(int from, int to, std::string_view skip);

    // The folder holding the entry `relative` (plain components joined by "/") below `root`, and
    // the entry's last component. Missing folders are made when `create` is set; otherwise an
    // empty descriptor says that the entry cannot exist. Throws Tree_Refusal when a component is
    // a symbolic link or not a folder.
    Unique_Fd open_parent(int root, std::string_view relative, bool create, std::string& name);

    // SHA-512 of the regular file `name` in `folder`, nothing when it does not exist. Throws
    // Tree_Refusal when it is a link, folder or other type.
    static std::optional<Sha512> hash_entry(int folder, const std::string& name);

    // Replaces `name` in `folder` by a new file holding `data`: written beside it, synced, read
    // back and hashed (a mismatch with `expected` throws Tree_Refusal), given `mode`, and renamed
    // over the entry (a link of that name is replaced, never followed).
    void replace_file(int folder, const std::string& name, const std::vector<uint8_t>& data, mode_t mode,
                      const Sha512& expected);
    // Gives the regular file `name` the permissions `mode`.
    void set_mode(int folder, const std::string& name, mode_t mode);
    // Removes the file or link `name`; a missing one is not an error. A folder is refused.
    void remove_file(int folder, const std::string& name);
    // Writes a small new file (O_EXCL) and syncs it and its folder.
    void create_small_file(int folder, const std::string& name, std::string_view text, mode_t mode);
    void sync(int fd, const std::string& what);
    // renameat2 with RENAME_EXCHANGE of two entries of `folder`.
    void exchange(int folder, const std::string& a, const std::string& b);
    void rename(int folder, const std::string& from, const std::string& to);

    // Removes `name` below `at` with everything in it, never following a link; a missing entry
    // is not an error. Not subject to the fault hook: it is what cleans up after a fault.
    static bool remove_tree(int at, const std::string& name, std::string& problem);

private:
    void check(File_Op op, const std::string& what);
    void copy_file(int from, int to, const std::string& name, mode_t mode);

    Fault_Hook m_hook;
};

}  // namespace client::updater::patcher
