// The account database's multi-row insert (one prepared statement, its values bound, stepped per
// row inside a savepoint) against the same 1,000 rows of 8 columns written through one plain
// prepared statement with bound values, each in one transaction on a file of its own in the same
// folder and the same process.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_report.h"
#include "database/Database_Manager.h"

namespace {

namespace db = com::corvelant::messenger::lib::database;
using com::corvelant::messenger::lib::Ticks;
using com::corvelant::messenger::lib::Time_Point;

constexpr int kRows = 1000;
// Both benchmarks use this schema. IF NOT EXISTS lets it run again on the same file, which happens
// when the benchmark library calls a function more than once, for example to settle on an
// iteration count.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS Bench (a TEXT, b INTEGER, c INTEGER, d REAL, e TEXT, f INTEGER, "
    "g TEXT, h INTEGER)";

// The lambda runs only on the first call, so leftovers are removed once and later calls just
// return the path. Clearing on each call would delete databases already in use. The process id
// keeps simultaneous runs apart. The folder itself is not created here.
std::string folder() {
    static const std::string path = [] {
        auto p = std::filesystem::temp_directory_path() / ("cv_msgdb_bench_" + std::to_string(getpid()));
        std::filesystem::remove_all(p);
        return p.string();
    }();
    return path;
}

// The values follow the column order a to h, and their types must match the std::get calls in
// BM_Prepared_Bound, which throw on a mismatch. Row 3 starts with "user'3@dc", 3, 25769803776 and
// 0.75, and ends with -3.
std::vector<db::Db_Row> rows() {
    std::vector<db::Db_Row> out;
    out.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        // The name contains a single quote, which would end a literal in SQL text but is plain
        // data when bound. The shift takes column c beyond 32 bits from row 1 on, and the byte
        // fill wraps, so row 300 uses 44.
        out.push_back({std::string("user'") + std::to_string(i) + "@dc", int32_t{i}, int64_t{i} << 33,
                       i * 0.25, std::vector<uint8_t>(16, static_cast<uint8_t>(i)),
                       Time_Point(Ticks(int64_t{17} * 10'000'000 * i)), std::string("display name"),
                       int32_t{-i}});
    }
    return out;
}

void BM_Insert_Rows(benchmark::State& state) {
    db::Database_Manager manager(folder());
    // A result that tests true means failure, both here and for insert_rows below.
    if (manager.open_account("quoted")) cvbench::fail(state, "open");
    auto& database = *manager.database();
    database.execute_query(kCreate);
    const auto data = rows();
    // Each iteration empties the table and refills it within one transaction, so the table ends at
    // 1,000 rows every time instead of growing. The delete and the commit are part of the measured
    // time, as they are in BM_Prepared_Bound.
    for (auto _ : state) {
        (void)database.begin_transaction();
        (void)database.execute_statement("DELETE FROM Bench");
        if (database.insert_rows("Bench", false, {"a", "b", "c", "d", "e", "f", "g", "h"}, data)) {
            cvbench::fail(state, "insert");
        }
        (void)database.commit();
    }
}

void BM_Prepared_Bound(benchmark::State& state) {
    // sqlite3_open creates a missing file but not a missing directory, and folder() only computes
    // the path. An existing directory is no error.
    std::filesystem::create_directories(folder());
    sqlite3* connection = nullptr;
    sqlite3_open((folder() + "/bound.db").c_str(), &connection);
    // The journal and syncs of the account file.
    sqlite3_exec(connection, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(connection, kCreate, nullptr, nullptr, nullptr);
    const auto data = rows();
    for (auto _ : state) {
        sqlite3_exec(connection, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        sqlite3_exec(connection, "DELETE FROM Bench", nullptr, nullptr, nullptr);
        sqlite3_stmt* statement = nullptr;
        // Prepared inside the timed loop, so each iteration pays for one prepare and one finalize
        // spread over 1,000 rows.
        sqlite3_prepare_v2(connection, "INSERT INTO Bench VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1,
                           &statement, nullptr);
        for (const auto& row : data) {
            const auto& a = std::get<std::string>(row[0]);
            // SQLITE_STATIC makes SQLite keep the pointer without copying, which works because the
            // string lives in data, and that outlasts the statement.
            sqlite3_bind_text(statement, 1, a.data(), static_cast<int>(a.size()), SQLITE_STATIC);
            sqlite3_bind_int(statement, 2, std::get<int32_t>(row[1]));
            sqlite3_bind_int64(statement, 3, std::get<int64_t>(row[2]));
            sqlite3_bind_double(statement, 4, std::get<double>(row[3]));
            const std::string hex = db::bytes_to_hex(std::get<std::vector<uint8_t>>(row[4]));
            // The hex string dies at the end of this loop pass, while a binding survives
            // sqlite3_reset, so SQLite is told to take its own copy.
            sqlite3_bind_text(statement, 5, hex.data(), static_cast<int>(hex.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(statement, 6,
                               std::chrono::duration_cast<std::chrono::seconds>(
                                   std::get<Time_Point>(row[5]).time_since_epoch()).count());
            const auto& g = std::get<std::string>(row[6]);
            sqlite3_bind_text(statement, 7, g.data(), static_cast<int>(g.size()), SQLITE_STATIC);
            sqlite3_bind_int(statement, 8, std::get<int32_t>(row[7]));
            if (sqlite3_step(statement) != SQLITE_DONE) cvbench::fail(state, "step");
            // A statement that has been stepped must be reset before it accepts new bindings;
            // without this the binds for the second row would be refused.
            sqlite3_reset(statement);
        }
        // Finalized in the same iteration that prepared it; a statement left open would also make
        // sqlite3_close fail with a busy error.
        sqlite3_finalize(statement);
        sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close(connection);
}

BENCHMARK(BM_Insert_Rows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Prepared_Bound)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto inserted = report.spread("BM_Insert_Rows", "real_ns").scaled(1e-9);
    const auto bound = report.spread("BM_Prepared_Bound", "real_ns").scaled(1e-9);
    // Time over time, so lower is better: 1.2 allows insert_rows to take at most a fifth longer
    // than the plain statement.
    report.row("insert_rows, 1,000 rows of 8 columns in one transaction", inserted, "s",
               cvbench::Bound::none(), "prepared statement, bound values", bound, "s",
               cvbench::Report::ratioOfMedians(inserted, bound), cvbench::Bound::atMost(1.2));
    // Done last, once both benchmark functions have returned and their connections are out of
    // scope.
    std::filesystem::remove_all(folder());
    return 0;
}
