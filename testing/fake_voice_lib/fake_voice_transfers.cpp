// The file-transfer functions of the fake voice library: downloads recorded with their arguments,
// sizes and progress set by the test, and the avatar file name of a unique identifier.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fake_voice_lib.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace cv_testing {

namespace ui = com::corvelant::client::ui;

namespace {

// Looks the instance up anew on each call instead of holding on to it, so the functions below act
// on whichever fake is current. With none current there is nothing to refer to, and the process
// aborts.
FakeVoiceLib& fake() {
    FakeVoiceLib* f = FakeVoiceLib::current();
    if (!f) std::abort();
    return *f;
}

// Keeps a null argument apart from an empty one in the record: null becomes "<null>", while ""
// leaves nothing between its commas.
std::string text_of(const char* text) { return text ? std::string(text) : std::string("<null>"); }

// Both requests are recorded as "requestFile"; one with an expectation adds its sizes
// ("-" for not known).
unsigned int request_file(std::uint64_t id, std::uint64_t channel, const char* password, const char* file,
                          int overwrite, int resume, const char* local_directory, std::uint16_t* result,
                          const char* return_code, const std::string& sizes) {
    FakeVoiceLib& f = fake();
    // The call is passed on before the arguments are checked, so a request with null pointers
    // still reaches the record. Id 1, channel 2, no password, file "/a.txt", flags 1 and 0, folder
    // "/tmp" and no return code give "1,2,<null>,/a.txt,1,0,/tmp,<null>".
    const unsigned int code =
        f.call("requestFile", std::to_string(id) + "," + std::to_string(channel) + "," + text_of(password) + "," +
                                  text_of(file) + "," + std::to_string(overwrite) + "," + std::to_string(resume) + "," +
                                  text_of(local_directory) + "," + text_of(return_code) + sizes,
               id);
    // A non-zero code is handed back as it is, before a transfer is added, so no transfer id is
    // used up and *result stays untouched.
    if (code != 0) return code;
    if (!file || !local_directory || !result) return cverr::invalid_parameter;
    // Only the request's own values are filled in here. The sizes and the gone flag come later,
    // from set_transfer_progress and forget_transfer.
    FakeVoiceLib::Transfer transfer;
    transfer.handler = id;
    transfer.channel = channel;
    transfer.file = file;
    transfer.local_directory = local_directory;
    transfer.overwrite = overwrite;
    transfer.resume = resume;
    *result = f.add_transfer(std::move(transfer));
    return 0;
}

unsigned int f_requestFile(std::uint64_t id, std::uint64_t channel, const char* password, const char* file,
                           int overwrite, int resume, const char* local_directory, std::uint16_t* result,
                           const char* return_code) {
    return request_file(id, channel, password, file, overwrite, resume, local_directory, result, return_code, "");
}

unsigned int f_requestFileExpecting(std::uint64_t id, std::uint64_t channel, const char* password, const char* file,
                                    int overwrite, int resume, const char* local_directory, std::uint64_t expected,
                                    std::uint64_t max, std::uint16_t* result, const char* return_code) {
    // The largest 64-bit value is the one written as "-". An expected size of 500 with that value
    // as max appends ",expected 500,max -" to the record.
    const auto text = [](std::uint64_t size) { return size == UINT64_MAX ? std::string("-") : std::to_string(size); };
    return request_file(id, channel, password, file, overwrite, resume, local_directory, result, return_code,
                        ",expected " + text(expected) + ",max " + text(max));
}

unsigned int f_requestFileList(std::uint64_t id, std::uint64_t channel, const char* password, const char* path,
                               const char* return_code) {
    FakeVoiceLib& f = fake();
    const unsigned int code = f.call("requestFileList", std::to_string(id) + "," + std::to_string(channel) + "," +
                                                            text_of(password) + "," + text_of(path) + "," +
                                                            text_of(return_code),
                                     id);
    // The return code is kept only when the call succeeded; the pointer is passed on even when it
    // is null.
    if (code == 0) f.keep_return_code(return_code);
    return code;
}

unsigned int f_haltTransfer(std::uint64_t id, std::uint16_t transfer, int delete_unfinished, const char* return_code) {
    FakeVoiceLib& f = fake();
    const unsigned int code = f.call("haltTransfer", std::to_string(id) + "," + std::to_string(transfer) + "," +
                                                         std::to_string(delete_unfinished) + "," + text_of(return_code),
                                     id);
    // Marks the transfer as halted. An unknown transfer id changes nothing and the function still
    // returns 0; delete_unfinished is recorded but has no other effect here.
    if (code == 0) f.halt_transfer(transfer);
    return code;
}

unsigned int f_getTransferFileSize(std::uint16_t transfer, std::uint64_t* result) {
    FakeVoiceLib& f = fake();
    const unsigned int code = f.call("getTransferFileSize", std::to_string(transfer), std::nullopt);
    if (code != 0) return code;
    // Asks for the total size only, hence the null in the last place. An id that was never added
    // or was forgotten gives the error and leaves *result as it was.
    return f.transfer_values(transfer, result, nullptr) ? 0 : cverr::file_invalid_permissions;
}

unsigned int f_getTransferFileSizeDone(std::uint16_t transfer, std::uint64_t* result) {
    FakeVoiceLib& f = fake();
    const unsigned int code = f.call("getTransferFileSizeDone", std::to_string(transfer), std::nullopt);
    if (code != 0) return code;
    // The same lookup with the pointers swapped: the total is skipped and the bytes done so far
    // are written.
    return f.transfer_values(transfer, nullptr, result) ? 0 : cverr::file_invalid_permissions;
}

// Each byte of the identifier's text as two letters a..p, high nibble first (at most 20 bytes).
unsigned int f_uniqueIdentifierToFileName(const char* unique_id, char** result) {
    FakeVoiceLib& f = fake();
    const unsigned int code = f.call("uniqueIdentifierToFileName", text_of(unique_id), std::nullopt);
    if (code != 0) return code;
    // The null test on unique_id has to come before the test of its first character. All three
    // cases return the same code and leave *result untouched.
    if (!unique_id || !result || !*unique_id) return 1540;
    std::string name;
    // "Az" is 0x41 0x7a and becomes "ebhk": 4 and 1 give e and b, 7 and 10 give h and k. Bytes
    // after the twentieth are ignored, so the name has at most 40 letters and identifiers that
    // share their first 20 bytes share a name.
    for (std::size_t i = 0; unique_id[i] && i < 20; ++i) {
        // Without the unsigned cast a byte from 0x80 up could be negative where char is signed,
        // and the shift would then give a character outside a..p.
        const auto byte = static_cast<unsigned char>(unique_id[i]);
        name.push_back(static_cast<char>('a' + (byte >> 4)));
        name.push_back(static_cast<char>('a' + (byte & 15)));
    }
    // The extra byte is for the terminating zero, which the copy below takes along from c_str().
    char* out = static_cast<char*>(f.hand_out(name.size() + 1));
    std::memcpy(out, name.c_str(), name.size() + 1);
    *result = out;
    return 0;
}

}  // namespace

// The table holds plain function pointers with no context argument, which is why each function
// finds its state through fake(). Entries other than these seven are left as they are.
void add_transfer_functions(ui::VoiceLibApi& api) {
    api.requestFile = &f_requestFile;
    api.requestFileExpecting = &f_requestFileExpecting;
    api.requestFileList = &f_requestFileList;
    api.haltTransfer = &f_haltTransfer;
    api.getTransferFileSize = &f_getTransferFileSize;
    api.getTransferFileSizeDone = &f_getTransferFileSizeDone;
    api.uniqueIdentifierToFileName = &f_uniqueIdentifierToFileName;
}

// An unknown id gets a new entry here, so the values can be set before a transfer exists. A later
// add_transfer that reaches the same id replaces the whole entry, these values included.
void FakeVoiceLib::set_transfer_progress(std::uint16_t id, std::uint64_t size, std::uint64_t done) {
    std::lock_guard<std::mutex> lock(mutex_);
    transfers_[id].size = size;
    transfers_[id].done = done;
}

// The entry stays in the map: transfer() and transfer_ids() still report it, while the size
// queries fail as for an unknown id.
void FakeVoiceLib::forget_transfer(std::uint16_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    transfers_[id].gone = true;
}

// Returns a copy made under the lock, so the caller sees one consistent state that later changes
// do not reach.
std::optional<FakeVoiceLib::Transfer> FakeVoiceLib::transfer(std::uint16_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::uint16_t> FakeVoiceLib::transfer_ids() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint16_t> ids;
    for (const auto& [id, transfer] : transfers_) ids.push_back(id);
    return ids;
}

// Taking the number and storing the entry under one lock keeps two concurrent requests from
// getting the same id.
std::uint16_t FakeVoiceLib::add_transfer(Transfer transfer) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint16_t id = next_transfer_++;
    transfers_[id] = std::move(transfer);
    return id;
}

// Either pointer may be null to skip that value. Nothing is written when the result is false.
bool FakeVoiceLib::transfer_values(std::uint16_t id, std::uint64_t* size, std::uint64_t* done) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = transfers_.find(id);
    if (it == transfers_.end() || it->second.gone) return false;
    if (size) *size = it->second.size;
    if (done) *done = it->second.done;
    return true;
}

// Uses find rather than the index operator, so halting an unknown id adds no entry. The sizes of a
// halted transfer can still be read.
void FakeVoiceLib::halt_transfer(std::uint16_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = transfers_.find(id); it != transfers_.end()) it->second.halted = true;
}

}  // namespace cv_testing
