/*
 * Carries out one update: lock the installation, wait for the program to end, verify the patch,
 * build the new tree in a sibling folder and swap the two folders. Patcher_Run::run picks the
 * route, and its helpers share the descriptors and names in m_work. Whatever
 * verify_stage_and_switch throws ends in fail_before_switch, which undoes the staging. Once the
 * exchange is made there is no way back through that function; the clean-up after it logs its
 * problems and goes on. The free functions at the end wait for a process, start one and name
 * outcomes and folders.
 */
#include "patcher/patcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "corvelant_common_lib/src/encryption/sha.h"
#include "patcher/fd_stream.h"
#include "patcher/update_lock.h"
#include "updater/archive.h"
#include "updater/file_ops.h"
#include "updater/patch.h"
#include "updater/release.h"
#include "updater_log/updater_log.h"

extern char** environ;

namespace client::updater::patcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* OS = "linux";
constexpr const char* ARCH = "x64";
constexpr const char* PROGRAM_NAME = "cvclient";

// A patch that must not be applied: the reason is logged, the installation stays as it was.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string errno_text(int error) { return std::strerror(error); }

// The SHA-512 of zero bytes, which check_sources uses in place of the hash of a missing file.
Sha512 empty_content_hash() {
    corvenative_crypto::Sha<512> sha;
    return sha.finish();
}

// What the patcher holds while it works: the install folder's parent and the two trees.
struct Work {
    fs::path install;  // canonical
    std::string name;  // the install folder's name in its parent
    // The install folder, the staged copy and the kept old tree are all entries of this folder and
    // are opened, renamed and removed relative to it.
    Unique_Fd parent;
    // Refers to the folder itself, not to its name: after the exchange it is still the old tree,
    // while staged_fd is the new installation.
    Unique_Fd install_fd;
    std::string staged_name;  // empty until the staged copy exists
    Unique_Fd staged_fd;
    // Set only once this run has taken the lock, so that fail_before_switch does not delete a lock
    // it does not own.
    bool locked = false;
};

class Patcher_Run {
public:
    Patcher_Run(const Patcher_Arguments& arguments, const Patcher_Seams& seams)
        : m_args(arguments), m_seams(seams), m_ops(seams.fault), m_log(::updater::logger()) {}

    Patcher_Outcome run();

private:
    // Logged before the hook is called, since a hook may end the process at that point.
    void step(Patcher_Step s) {
        m_log->info("step done: {}", patcher_step_name(s));
        if (m_seams.at_step) m_seams.at_step(s);
    }
    bool open_install_folder();
    void remove_leftovers();
    void restore_patch();
    void remove_patch();
    void start_program_if_asked();
    Patcher_Outcome fail_before_switch(const std::string& why);

    // Steps 4 to 6, up to and including the exchange; throws on any failure.
    void verify_stage_and_switch();
    void apply(Archive& archive, const std::vector<Summary_Entry>& summary);
    void check_sources(const std::vector<Summary_Entry>& summary);
    void keep_previous();
    // Renames the old tree `old_tree` (beside the install folder) to "<install folder>.previous",
    // replacing an older one; false, logged, when it stays where it is.
    bool keep_as_previous(const std::string& old_tree);
    void finish();

    // Held by reference, as is the next field: both objects must outlive the run.
    const Patcher_Arguments& m_args;
    const Patcher_Seams& m_seams;
    Tree_Ops m_ops;
    std::shared_ptr<spdlog::logger> m_log;
    Work m_work;
    // The build the patch leads to; 0 until verify_stage_and_switch has accepted the release
    // record.
    uint64_t m_to = 0;
};

bool Patcher_Run::open_install_folder() {
    std::error_code error;
    // On an error canonical returns an empty path, which start_program_if_asked recognises and
    // replaces with the folder as it was given.
    m_work.install = fs::canonical(m_args.install_folder, error);
    if (error) {
        m_log->error("the install folder {} cannot be resolved: {}", m_args.install_folder.string(), error.message());
        return false;
    }
    m_work.name = m_work.install.filename().string();
    // The root folder has an empty file name and is its own parent. It could have no sibling to be
    // exchanged with.
    if (m_work.name.empty() || m_work.install.parent_path() == m_work.install) {
        m_log->error("the install folder {} has no parent folder", m_work.install.string());
        return false;
    }
    try {
        m_work.parent = Tree_Ops::open_folder(AT_FDCWD, m_work.install.parent_path().string());
        m_work.install_fd = Tree_Ops::open_folder(m_work.parent.get(), m_work.name);
    } catch (const std::exception& e) {
        m_log->error("the install folder cannot be opened: {}", e.what());
        return false;
    }
    return true;
}

// Used for the tree just exchanged and for one found by remove_leftovers. The older kept tree has
// to go first to free the name; if it cannot be removed, the rename is not tried. A failure is
// only a warning, because the installation does not depend on the old tree.
bool Patcher_Run::keep_as_previous(const std::string& old_tree) {
    const std::string previous = previous_name(m_work.name);
    std::string problem;
    if (!Tree_Ops::remove_tree(m_work.parent.get(), previous, problem)) {
        m_log->warn("cannot remove the older {}: {}; the old tree stays as {}", previous, problem, old_tree);
        return false;
    }
    try {
        m_ops.rename(m_work.parent.get(), old_tree, previous);
        m_ops.sync(m_work.parent.get(), "the install folder's parent");
    } catch (const std::exception& e) {
        m_log->warn("the old tree stays as {}: {}", old_tree, e.what());
        return false;
    }
    m_log->info("the old tree is kept as {}", previous);
    return true;
}

void Patcher_Run::remove_leftovers() {
    // A killed run leaves its staged copy (or, after the exchange, the old tree under that name)
    // and perhaps its lock inside the kept old tree. A staged copy holds the installed build or
    // the next one; a lower build than the installation's is the old tree after an exchange,
    // which is the previous version to keep, not a copy to throw away.
    const std::string prefix = staged_copy_prefix(m_work.name);
    std::optional<uint64_t> installed;
    std::error_code error;
    std::vector<std::string> names;
    // Names are collected first, because the loop below renames and removes entries of this same
    // folder. If the folder cannot be read, the iterator starts at its end and no staged copy is
    // looked at.
    for (const auto& entry : fs::directory_iterator(m_work.install.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        // mkdtemp fills in six characters. For an install folder "cvclient" the prefix has 18, so
        // only names of exactly 24 characters starting with "cvclient.patching-" match.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    for (const std::string& name : names) {
        // A tree that yields no build number, such as a copy cut short, falls through to the
        // removal below.
        const std::optional<uint64_t> build = recorded_build(m_work.install.parent_path() / name);
        if (build) {
            if (!installed) installed = installed_build(m_work.install);
            // With build 42 installed, a leftover with build 41 is kept as the previous tree,
            // while one with 42 or 43 is a staged copy and is removed.
            if (*build < *installed) {
                m_log->warn("{}, left by an earlier run, holds the old build {}", name, *build);
                // Kept where it is when it cannot be renamed: the next run tries again.
                keep_as_previous(name);
                continue;
            }
        }
        std::string problem;
        if (Tree_Ops::remove_tree(m_work.parent.get(), name, problem))
            m_log->warn("removed {}, left by an earlier run", name);
        else
            m_log->warn("cannot remove {}, left by an earlier run: {}", name, problem);
    }
    // A run killed between the exchange and the end of its clean-up can leave this file. Usually
    // there is none, so a failed unlink is not reported.
    const std::string previous = previous_name(m_work.name) + "/" + LOCK_FILE_NAME;
    if (::unlinkat(m_work.parent.get(), previous.c_str(), 0) == 0) m_log->warn("removed {}", previous);
}

void Patcher_Run::restore_patch() {
    // The hand-off moved it from the data folder's "next.patch" into the data folder's update
    // folder; it goes back where the program's next start looks for it.
    const fs::path staged = staged_patch_path(m_args.patch.parent_path().parent_path());
    // RENAME_NOREPLACE keeps a patch that has meanwhile been put in that place. In that case the
    // one handed over is dropped instead.
    if (::renameat2(AT_FDCWD, m_args.patch.c_str(), AT_FDCWD, staged.c_str(), RENAME_NOREPLACE) == 0) {
        m_log->info("the patch is back as {}", staged.string());
    } else if (errno == EEXIST) {
        m_log->info("{} is already there; the patch {} is removed", staged.string(), m_args.patch.string());
        ::unlink(m_args.patch.c_str());
    } else {
        m_log->error("cannot move the patch back to {}: {}", staged.string(), errno_text(errno));
    }
}

void Patcher_Run::remove_patch() {
    if (::unlink(m_args.patch.c_str()) != 0 && errno != ENOENT)
        m_log->warn("cannot remove the patch {}: {}", m_args.patch.string(), errno_text(errno));
}

// Called after the lock is gone on both the success and the failure path, since a program started
// under the lock would end at once.
void Patcher_Run::start_program_if_asked() {
    if (!m_args.start_after_patching) return;
    const fs::path program = (m_work.install.empty() ? m_args.install_folder : m_work.install) / PROGRAM_NAME;
    const bool started = m_seams.start_program ? m_seams.start_program(program) : start_detached(program);
    if (started)
        m_log->info("started {}", program.string());
    else
        m_log->error("cannot start {}", program.string());
}

// Undoes whatever has been done so far and can be called at any stage before the exchange: an
// empty staged_name means there is no copy to remove, and an unset locked means there is no lock
// to release. The lock goes after the staged copy, so no other run can take it while that copy is
// being deleted. The patch goes before the program is started.
Patcher_Outcome Patcher_Run::fail_before_switch(const std::string& why) {
    m_log->error("the patch is not applied: {}", why);
    if (!m_work.staged_name.empty()) {
        m_work.staged_fd.reset();
        std::string problem;
        if (!Tree_Ops::remove_tree(m_work.parent.get(), m_work.staged_name, problem))
            m_log->error("cannot remove the staged copy {}: {}", m_work.staged_name, problem);
    }
    if (m_work.locked && ::unlinkat(m_work.install_fd.get(), LOCK_FILE_NAME, 0) != 0)
        m_log->error("cannot remove the lock: {}", errno_text(errno));
    // Kept, the patch would be handed over again at the program's next start and fail again.
    remove_patch();
    start_program_if_asked();
    return Patcher_Outcome::failed;
}

// Repeats the comparison on the staged copy, because the installed files could have changed
// between the first check and the copying. Entries without a source hash are skipped here.
void Patcher_Run::check_sources(const std::vector<Summary_Entry>& summary) {
    const Sha512 empty = empty_content_hash();
    for (const Summary_Entry& entry : summary) {
        if (!entry.source) continue;
        std::string name;
        Unique_Fd folder = m_ops.open_parent(m_work.staged_fd.get(), entry.file, /*create=*/false, name);
        const std::optional<Sha512> current = folder ? Tree_Ops::hash_entry(folder.get(), name) : std::nullopt;
        bool matches;
        if (entry.destination) {
            // A missing file counts as empty content, as in the check before staging.
            const Sha512 content = current.value_or(empty);
            // The destination hash is accepted too, so an installation that already has some of
            // the new files can still be patched. A missing file passes only if one of the two
            // hashes is that of empty content.
            matches = content == *entry.source || content == *entry.destination;
        } else {
            matches = !current || *current == *entry.source;  // removed already, or still the old file
        }
        if (!matches) throw Refusal(entry.file + " does not match its source hash");
    }
}

// Works on the staged copy alone, in two passes. The first writes each archive member over its
// file; the second handles the entries that had no member, which are either already up to date or
// to be removed. All names are checked before anything is written.
void Patcher_Run::apply(Archive& archive, const std::vector<Summary_Entry>& summary) {
    // The pointers refer into `summary`, which must stay unchanged while the map is in use.
    std::map<std::string, const Summary_Entry*> by_file;
    for (const Summary_Entry& entry : summary) {
        // Entry names come from the patch and are resolved below staged_fd, so a path that is not
        // plain and relative is refused before it is used.
        if (!is_plain_relative_path(entry.file)) throw Refusal("the entry " + entry.file + " leaves the installation");
        if (entry.file == LOCK_FILE_NAME) throw Refusal("the entry " + entry.file + " names the lock");
        if (!by_file.emplace(entry.file, &entry).second) throw Refusal("the entry " + entry.file + " appears twice");
    }
    check_sources(summary);

    std::set<std::string> written;
    while (auto member = archive.next_file()) {
        auto it = by_file.find(member->name);
        // An entry without a destination hash stands for a removal, so a member with content for
        // it is refused as well.
        if (it == by_file.end() || !it->second->destination)
            throw Refusal("the member " + member->name + " is named by no entry");
        if (!written.insert(member->name).second) throw Refusal("the member " + member->name + " appears twice");
        const Summary_Entry& entry = *it->second;
        std::string name;
        Unique_Fd folder = m_ops.open_parent(m_work.staged_fd.get(), entry.file, /*create=*/true, name);
        // Never a set-id or sticky bit, never writable by others.
        m_ops.replace_file(folder.get(), name, member->data, static_cast<mode_t>(entry.mode) & 0755,
                           *entry.destination);
        m_ops.sync(folder.get(), "the folder of " + entry.file);
    }

    for (const Summary_Entry& entry : summary) {
        std::string name;
        Unique_Fd folder = m_ops.open_parent(m_work.staged_fd.get(), entry.file, /*create=*/false, name);
        if (entry.destination) {
            if (written.count(entry.file)) continue;
            // No member: the file must already be the new one (an installation partly patched).
            const auto current = folder ? Tree_Ops::hash_entry(folder.get(), name) : std::nullopt;
            // `current` is an optional: for a missing file or folder it is empty and differs from
            // the set destination. The refusal therefore also ensures that `folder` is valid for
            // set_mode below.
            if (current != entry.destination) throw Refusal(entry.file + " does not match its destination hash");
            m_ops.set_mode(folder.get(), name, static_cast<mode_t>(entry.mode) & 0755);
        } else if (entry.source && folder) {
            m_ops.remove_file(folder.get(), name);
            m_ops.sync(folder.get(), "the folder of " + entry.file);
        }
    }
}

// Everything up to the last statement leaves the installed tree's files as they are: checks read
// it, and writes go to the staged copy. The exchange comes last, so an exception from any earlier
// line can be answered by deleting the copy.
void Patcher_Run::verify_stage_and_switch() {
    // Step 4: one descriptor, never a link, for the signature and every member.
    Unique_Fd patch_fd(::open(m_args.patch.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!patch_fd) throw Refusal("cannot open the patch " + m_args.patch.string() + ": " + errno_text(errno));
    struct stat st {};
    if (::fstat(patch_fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Refusal("the patch " + m_args.patch.string() + " is not a regular file");
    // Each of these objects reads through the one before it, so the declaration order matters:
    // they are destroyed in reverse, and patch_fd is closed last. apply later goes on reading from
    // the same archive.
    Descriptor_Stream in(patch_fd.get());
    Patch patch(in, m_work.install);
    Archive archive(patch.stream());
    const auto summary = patch.read_summary(archive);
    if (!summary) throw Refusal("the patch has no summary");
    const auto record = patch.read_release_record(archive);
    if (!record) throw Refusal("the patch has no release record");
    const uint64_t installed = installed_build(m_work.install);
    // The channel was the Updater's to check; here the patch must fit this system and build.
    if (record->os != OS || record->arch != ARCH) throw Refusal("the patch is for " + record->os + " " + record->arch);
    // A `from` of 0 fits any installed build. With build 41 installed, a patch from 41 to 43 or
    // from 0 to 42 passes, one from 40 is refused here, and one from 0 to 41 is refused by the
    // next check.
    if (record->from != 0 && record->from != installed)
        throw Refusal("the patch starts from build " + std::to_string(record->from) + ", the installed build is " +
                      std::to_string(installed));
    if (record->to <= installed)
        throw Refusal("the patch leads to build " + std::to_string(record->to) + ", not above the installed build " +
                      std::to_string(installed));
    if (!patch.check_installed_files(*summary)) throw Refusal("the installed files do not match the patch");
    m_to = record->to;
    m_log->info("the patch from build {} to {} is valid", record->from, record->to);
    step(Patcher_Step::verified);

    // Step 5: the staged copy.
    struct stat install_st {};
    // mkdtemp creates its folder with mode 0700. The install folder's own permission bits are read
    // here and set on the copy, which would otherwise shut out other users after the exchange.
    if (::fstat(m_work.install_fd.get(), &install_st) != 0) throw Tree_Error("cannot read the install folder", errno);
    // Placed beside the install folder because the exchange is a rename, and a rename cannot cross
    // file systems.
    std::string template_path = (m_work.install.parent_path() / (staged_copy_prefix(m_work.name) + "XXXXXX")).string();
    // Lets a test make this step fail; a nonzero result is used as the errno value.
    if (m_seams.fault)
        if (const int error = m_seams.fault(File_Op::create_folder))
            throw Tree_Error("cannot create the staged copy", error);
    if (!::mkdtemp(template_path.data())) throw Tree_Error("cannot create the staged copy", errno);
    // Recorded right after the folder is made, so that fail_before_switch can remove it even if
    // opening it fails.
    m_work.staged_name = fs::path(template_path).filename().string();
    m_work.staged_fd = Tree_Ops::open_folder(m_work.parent.get(), m_work.staged_name);
    if (::fchmod(m_work.staged_fd.get(), install_st.st_mode & 0777) != 0)
        throw Tree_Error("cannot set the mode of the staged copy", errno);
    m_ops.copy_tree(m_work.install_fd.get(), m_work.staged_fd.get(), LOCK_FILE_NAME);
    step(Patcher_Step::copied);

    apply(archive, *summary);
    // The new tree must say which build it is, or the next check would fetch this release again.
    struct stat build_st {};
    // Links are not followed, so a build.json that is a symbolic link is refused as not being a
    // regular file.
    if (::fstatat(m_work.staged_fd.get(), "build.json", &build_st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(build_st.st_mode))
        throw Refusal("the new tree has no build.json");
    const uint64_t staged_build = installed_build(m_work.install.parent_path() / m_work.staged_name);
    if (staged_build != m_to)
        throw Refusal("the new tree's build.json names build " + std::to_string(staged_build) + ", not " +
                      std::to_string(m_to));
    // Synced before the exchange, so that the tree is asked onto the disk before it takes the
    // installation's name.
    m_ops.sync(m_work.staged_fd.get(), "the staged copy");
    step(Patcher_Step::applied);

    // Step 6: the new tree holds the lock as it becomes the installation.
    m_ops.create_small_file(m_work.staged_fd.get(), LOCK_FILE_NAME, std::to_string(::getpid()) + "\n", 0644);
    step(Patcher_Step::lock_in_copy);
    m_ops.exchange(m_work.parent.get(), m_work.staged_name, m_work.name);
}

// The lock in the old tree is removed before the rename so that the kept tree does not carry it.
// ENOENT is fine, as the aim is only that it is gone.
void Patcher_Run::keep_previous() {
    // After the exchange the staged name holds the old tree and install_fd still refers to it.
    if (::unlinkat(m_work.install_fd.get(), LOCK_FILE_NAME, 0) != 0 && errno != ENOENT)
        m_log->warn("cannot remove the lock from the old tree: {}", errno_text(errno));
    keep_as_previous(m_work.staged_name);
}

void Patcher_Run::finish() {
    // staged_fd is the installation now.
    if (::unlinkat(m_work.staged_fd.get(), LOCK_FILE_NAME, 0) != 0)
        m_log->error("cannot remove the lock: {}", errno_text(errno));
    remove_patch();
    std::error_code ignored;
    // Both folders are resolved before they are compared, so a different spelling or a link in the
    // path does not matter. An empty own_copy means that nothing is removed.
    const bool beside_patch =
        !m_seams.own_copy.empty() && fs::weakly_canonical(m_seams.own_copy.parent_path(), ignored) ==
                                         fs::weakly_canonical(m_args.patch.parent_path(), ignored);
    // Linux allows a running executable to be unlinked; the process keeps its file until it ends.
    if (beside_patch && ::unlink(m_seams.own_copy.c_str()) != 0 && errno != ENOENT)
        m_log->warn("cannot remove the patcher's copy {}: {}", m_seams.own_copy.string(), errno_text(errno));
}

Patcher_Outcome Patcher_Run::run() {
    m_log->info("patcher {} for {} (program {}), patch {}", ::getpid(), m_args.install_folder.string(),
                m_args.program_pid, m_args.patch.string());
    if (!open_install_folder()) return fail_before_switch("the install folder is unusable");

    // Step 2: the lock before anything else, so no start of the program slips in from here on.
    const Lock_Attempt lock = take_update_lock(m_work.install_fd.get(), m_ops);
    if (lock.removed_stale) m_log->warn("removed a stale lock from {}", m_work.install.string());
    // Another patcher owns the installation, so this run touches neither the lock nor the
    // leftovers, which may be that patcher's staged copy. It gives the patch back and does not
    // start the program.
    if (lock.result == Lock_Result::held) {
        m_log->error("the patcher {} is already applying an update to {}", lock.owner, m_work.install.string());
        restore_patch();
        return Patcher_Outcome::lock_held;
    }
    if (lock.result == Lock_Result::failed) return fail_before_switch("cannot take the lock: " + lock.problem);
    m_work.locked = true;
    step(Patcher_Step::locked);
    // Only done with the lock held: a staged copy found now cannot belong to a patcher that is
    // still at work under it.
    remove_leftovers();

    // Step 3.
    if (!wait_for_process_end(m_args.program_pid, m_seams.program_wait)) {
        m_log->error("the program {} is still running after {} ms; nothing is changed", m_args.program_pid,
                     m_seams.program_wait.count());
        if (::unlinkat(m_work.install_fd.get(), LOCK_FILE_NAME, 0) != 0)
            m_log->error("cannot remove the lock: {}", errno_text(errno));
        restore_patch();
        return Patcher_Outcome::program_still_running;
    }
    step(Patcher_Step::program_ended);
    if (m_seams.load_trusted_root) m_seams.load_trusted_root();

    try {
        verify_stage_and_switch();
    } catch (const std::exception& e) {
        return fail_before_switch(e.what());
    }
    m_log->info("{} now holds build {}", m_work.install.string(), m_to);
    // The exchange is already made, so a failed sync is only a warning. Treating it as a failure
    // would delete the folder under the staged name, which now holds the old tree.
    try {
        m_ops.sync(m_work.parent.get(), "the install folder's parent");
    } catch (const std::exception& e) {
        m_log->warn("{}", e.what());
    }
    step(Patcher_Step::switched);
    // Runs before finish() so that the new tree's lock still covers the renaming of the old one.
    keep_previous();
    step(Patcher_Step::previous_kept);
    finish();
    step(Patcher_Step::done);
    start_program_if_asked();
    return Patcher_Outcome::applied;
}

}  // namespace

const char* patcher_step_name(Patcher_Step step) {
    switch (step) {
        case Patcher_Step::locked: return "locked";
        case Patcher_Step::program_ended: return "program ended";
        case Patcher_Step::verified: return "verified";
        case Patcher_Step::copied: return "copied";
        case Patcher_Step::applied: return "applied";
        case Patcher_Step::lock_in_copy: return "lock in copy";
        case Patcher_Step::switched: return "switched";
        case Patcher_Step::previous_kept: return "previous kept";
        case Patcher_Step::done: return "done";
    }
    // Reached only for a value outside the enumeration.
    return "?";
}

const char* patcher_outcome_name(Patcher_Outcome outcome) {
    switch (outcome) {
        case Patcher_Outcome::applied: return "applied";
        case Patcher_Outcome::program_still_running: return "program still running";
        case Patcher_Outcome::lock_held: return "lock held";
        case Patcher_Outcome::failed: return "failed";
    }
    return "?";
}

// These numbers are what a caller sees as the process result. Each outcome has its own, and a
// value outside the enumeration counts as a failure.
int exit_code(Patcher_Outcome outcome) {
    switch (outcome) {
        case Patcher_Outcome::applied: return 0;
        case Patcher_Outcome::program_still_running: return 3;
        case Patcher_Outcome::lock_held: return 4;
        case Patcher_Outcome::failed: return 1;
    }
    return 1;
}

// remove_leftovers finds staged copies by this prefix, so a changed prefix would leave copies made
// under the former one unnoticed. For "cvclient" a copy could be "cvclient.patching-Ab12Cd".
std::string staged_copy_prefix(const std::string& install_name) { return install_name + ".patching-"; }
std::string previous_name(const std::string& install_name) { return install_name + ".previous"; }

// Turns every exception into the outcome `failed`. The logging has its own try block, because
// getting the logger or writing to it may throw as well.
Patcher_Outcome run_patcher(const Patcher_Arguments& arguments, const Patcher_Seams& seams) {
    try {
        return Patcher_Run(arguments, seams).run();
    } catch (const std::exception& e) {
        try {
            ::updater::logger()->critical("the patcher stopped: {}", e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return Patcher_Outcome::failed;
}

bool wait_for_process_end(pid_t pid, std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    const auto deadline = Clock::now() + wait;
    auto left_ms = [&] {
        // Held at 0 or above, because poll takes a negative timeout as "wait without limit".
        return static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    // A pidfd refers to the process and not just to its number, so a later reuse of the number
    // cannot mislead the poll below. ESRCH means that the process has already ended.
    Unique_Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        if (errno == ESRCH) return true;
        // Without pidfd: ask the process table until the deadline.
        while (true) {
            // Signal 0 only tests for existence. An error other than ESRCH, such as EPERM, means
            // that the process is still there.
            if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
            if (left_ms() == 0) return false;
            // A wait of 120 ms sleeps for about 50, 50 and 20 ms, checking again after each sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, left_ms())));
        }
    }
    while (true) {
        pollfd p{pidfd.get(), POLLIN, 0};
        // A pidfd becomes readable when its process ends. With a wait of 0 this is a single check.
        // After a signal the time left is computed anew, so interruptions do not lengthen the
        // wait.
        const int ready = ::poll(&p, 1, left_ms());
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

// The child gets an empty signal mask and default signal actions, so nothing the patcher blocked
// or ignored carries over. It also gets the patcher's environment. Its end is not waited for.
bool start_detached(const fs::path& program) {
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return false;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t child = 0;
    const int result = ::posix_spawn(&child, path.c_str(), nullptr, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so 0 is the only success. It says that the
    // program was started, not that it keeps running.
    return result == 0;
}

}  // namespace client::updater::patcher
