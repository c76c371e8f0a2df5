/*
 * Feeds files and data URIs of many kinds to prepare_upload and checks the name, content type,
 * hash and size it fills in, or the client error code it refuses with. The expected hashes come
 * from compute_data_hash, so that function is first pinned to fixed digests and then used to check
 * compute_file_hash. Files live in a TempDir made for the test, and a table pairs each source with
 * its outcome.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "filestorage/Upload_Preparation.h"
#include "tempdir/temp_dir.h"

namespace {

using namespace com::corvelant::messenger::lib::filestorage;

void write_file(const std::string& path, size_t size, char fill = 'x') {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, fill);
}

TEST(ComputeHash, KnownDigestsAndFailures) {
    EXPECT_EQ(compute_data_hash(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(compute_data_hash("abc"), "kAFQmDzST7DWlj99KOF/cg==");

    cvtest::TempDir dir;
    // Larger than one read, not a multiple of it.
    const std::string path = dir.file("big.bin");
    write_file(path, 16384 * 3 + 7, 'q');
    std::error_code error;
    // Both sides hash 49159 bytes, so a slip with the last 7 bytes after three times 16384 would
    // give a different digest.
    EXPECT_EQ(compute_file_hash(path, error), compute_data_hash(std::string(16384 * 3 + 7, 'q')));
    EXPECT_FALSE(error);

    // A missing file, a directory and an empty path all give an empty hash and EIO in the generic
    // category, not a client code such as the 1001 that prepare_upload returns for them.
    for (const std::string& bad : {dir.file("missing"), dir.path(), std::string()}) {
        std::error_code e;
        EXPECT_EQ(compute_file_hash(bad, e), "") << bad;
        EXPECT_EQ(e, std::error_code(EIO, std::generic_category())) << bad;
    }
}

TEST(PrepareUpload, Table) {
    cvtest::TempDir dir;
    write_file(dir.file("empty.txt"), 0);
    write_file(dir.file("below.png"), kMaxUploadSize - 1);
    write_file(dir.file("limit.png"), kMaxUploadSize);
    write_file(dir.file("cat.PNG"), 3);
    ::mkdir(dir.file("my.folder").c_str(), 0700);
    write_file(dir.file("my.folder") + "/README", 2);
    ::mkfifo(dir.file("pipe.txt").c_str(), 0600);
    write_file(dir.file("locked.txt"), 4);
    ::chmod(dir.file("locked.txt").c_str(), 0);
    // Root may read a file whatever its mode bits say, so the locked.txt row expects success under
    // root and 1001 for other users.
    const bool root_reads_everything = ::geteuid() == 0;

    // The defaults let a refused row give just its source and code, since the other fields are
    // compared only when error is 0.
    struct Row {
        std::string source;
        int error = 0;
        std::string name = {}, content_type = {}, hash = {};
        int64_t size = 0;
        bool is_file = true;
        std::string data = {};
    };
    const std::string png = "data:image/png;base64,QUJD";
    // QUJD decodes to ABC. In QU?JD decoding stops at the question mark, and the 12 bits of QU
    // hold one whole byte, A; hash and size are those of the decoded bytes. The pipe has no
    // writer, so a plain blocking open of it for reading would hang the test instead of giving
    // 1001.
    const std::vector<Row> rows = {
        {png, 0, "", "image/png", compute_data_hash("ABC"), 3, false, "ABC"},
        {"data:image/png;base64,QU?JD", 0, "", "image/png", compute_data_hash("A"), 1, false, "A"},
        {"data:image/png;base64,", 0, "", "image/png", compute_data_hash(""), 0, false, ""},
        // Outside the table, unparsable, or typeless: refused, never opened as a path.
        {"data:application/x-unknown;base64,QUJD", 1001},
        {"data:image/png;charset=x,QUJD", 1001},
        {"data:,QUJD", 1001},
        {"data:", 1001},
        {"Data:image/png;base64,QUJD", 1001},
        {"DATA:image/png;base64,QUJD", 1001},
        {dir.file("empty.txt"), 0, "empty.txt", "text/plain", compute_data_hash(""), 0, true, ""},
        {dir.file("below.png"), 0, "below.png", "image/png",
         compute_data_hash(std::string(kMaxUploadSize - 1, 'x')), int64_t(kMaxUploadSize - 1), true, ""},
        {dir.file("limit.png"), 1250},
        {dir.file("cat.PNG"), 0, "cat.PNG", "application/octet-stream", compute_data_hash("xxx"), 3, true, ""},
        {dir.file("my.folder") + "/README", 0, "README", "application/octet-stream",
         compute_data_hash("xx"), 2, true, ""},
        {dir.file("missing.png"), 1001},
        {"", 1001},
        {dir.path(), 1001},
        {dir.file("pipe.txt"), 1001},
        {dir.file("locked.txt"), root_reads_everything ? 0 : 1001, "locked.txt", "text/plain",
         compute_data_hash("xxxx"), 4, true, ""},
    };
    for (const auto& row : rows) {
        Prepared_Upload out;
        // Data URI rows expect an empty name, so this value shows that prepare_upload clears what
        // an earlier use left in the struct.
        out.name = "stale";
        const std::error_code error = prepare_upload(row.source, out);
        const std::string label = row.source.substr(0, 60);
        EXPECT_EQ(error.value(), row.error) << label;
        if (row.error != 0) {
            EXPECT_EQ(error, com::corvelant::messenger::lib::make_client_error_code(row.error)) << label;
            continue;
        }
        EXPECT_EQ(out.name, row.name) << label;
        EXPECT_EQ(out.content_type, row.content_type) << label;
        EXPECT_EQ(out.content_hash, row.hash) << label;
        EXPECT_EQ(out.size, row.size) << label;
        EXPECT_EQ(out.is_file, row.is_file) << label;
        EXPECT_EQ(out.data, row.data) << label;
    }
}

// Four base64 characters carry three bytes. With a limit of 10, the first payload would have 16
// characters for 12 bytes and the second 12 characters for 9 bytes.
TEST(PrepareUpload, DataAtTheLimitIsRefused) {
    // Just over the limit once decoded, then just under it.
    std::string payload((kMaxUploadSize + 2) / 3 * 4, 'A');
    Prepared_Upload out;
    EXPECT_EQ(prepare_upload("data:image/png;base64," + payload, out).value(), 1250);
    payload.resize((kMaxUploadSize - 1) / 3 * 4);
    EXPECT_FALSE(prepare_upload("data:image/png;base64," + payload, out));
    EXPECT_EQ(out.size, int64_t((kMaxUploadSize - 1) / 3 * 3));
}

}  // namespace
