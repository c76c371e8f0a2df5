// A 256 MiB download on loopback through the page API: "downloadFile" arrives at the binding object
// as from the program's page, goes through the Server family, the connection's file-transfer
// manager and the real voice library to the loopback peer's TCP file endpoint, and ends when the
// page's reply is sent (the file complete in the download folder). Yardstick: the library's own
// download of the same file, from cv3client_requestFile to its transfer-status callback, in the
// same process against the same peer. One download per repetition.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "bench_report.h"
#include "binding_host.h"
#include "clientlib_api/cv3client.h"
#include "file_endpoint.h"
#include "voice_server_script/peer_server.h"

namespace ui = com::corvelant::client::ui;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileBytes = 256u * 1024 * 1024;

binding_host::Signal g_status, g_transfer, g_reply;

const fs::path& folder() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / ("cv-bench-download-" + std::to_string(getpid()));
        fs::create_directories(p / "library");
        setenv("HOME", p.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
        return p;
    }();
    return path;
}

// The peer and its file endpoint, serving "/big.bin" (256 MiB, shared, never copied).
struct Server {
    voice_script::PeerServer peer;
    cvtest::FileEndpoint endpoint;
    Server() {
        auto data = std::make_shared<std::string>(kFileBytes, '\0');
        for (std::size_t i = 0; i < data->size(); i += 4096) (*data)[i] = static_cast<char>(i >> 12);
        cvtest::FileJob job;
        job.sharedData = data;
        job.chunkBytes = 1 << 20;
        endpoint.offer("bigkey", job);
        voice_script::FileStorage storage;
        storage.port = endpoint.port();
        storage.files["/big.bin"] = voice_script::ScriptFile{kFileBytes, "bigkey"};
        peer.script().setFileStorage(storage);
    }
};
Server& server() {
    static Server s;
    return s;
}

std::string make_identity() { return binding_host::new_identity(cv3client_createIdentity, cv3client_freeMemory); }

// Connects a new handler of the running library; 0 when it did not reach status 4.
std::uint64_t connect(const std::string& identity) {
    std::uint64_t id = 0;
    (void)cv3client_spawnNewServerConnectionHandler(0, &id);
    g_status.reset();
    const char* path[] = {""};
    if (cv3client_startConnection(id, identity.c_str(), "127.0.0.1", server().peer.port(), "127.0.0.1", "Bench", path,
                                  0, "", "", "") != 0 ||
        !g_status.wait(4))
        return 0;
    return id;
}

void disconnect(std::uint64_t id) {
    (void)cv3client_stopConnection(id, "");
    g_status.wait(0);
    (void)cv3client_destroyServerConnectionHandler(id);
}

void BM_LibraryDownload(benchmark::State& state) {
    ClientUIFunctions ui_functions{};
    ClientUIFunctionsRare rare{};
    ui_functions.onConnectStatusChangeEvent = [](cv3_scHandlerID, int status, unsigned int) { g_status.set(status); };
    ui_functions.onFileTransferStatusEvent = [](uint16_t, unsigned int status, const char*, uint64_t, cv3_scHandlerID) {
        g_transfer.set(static_cast<int>(status));
    };
    if (cv3client_initClientLib(&ui_functions, &rare, 0, nullptr, "") != 0) {
        cvbench::fail(state, "the library did not start");
        return;
    }
    const std::uint64_t id = connect(make_identity());
    const std::string target = (folder() / "library").string();
    for (auto _ : state) {
        if (!id) {
            cvbench::fail(state, "the library did not connect");
            break;
        }
        g_transfer.reset();
        std::uint16_t transfer = 0;
        const auto start = std::chrono::steady_clock::now();
        const unsigned int error =
            cv3client_requestFile(id, 0, "", "/big.bin", 1, 0, target.c_str(), &transfer, nullptr);
        const bool complete = error == 0 && g_transfer.wait(2065);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!complete || fs::file_size(folder() / "library" / "big.bin") != kFileBytes)
            cvbench::fail(state, "the library's download did not complete");
        fs::remove(folder() / "library" / "big.bin");
    }
    if (id) disconnect(id);
    (void)cv3client_destroyClientLib();
}
BENCHMARK(BM_LibraryDownload)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The page's frame: every reply to callback 1 is the download's answer (its status).
class ReplyFrame : public binding_host::HomeFrame {
    void Sent(CefRefPtr<CefProcessMessage> message) override {
        if (message->GetName().ToString() == "cvclient_callback" && message->GetArgumentList()->GetInt(0) == 1)
            g_reply.set(message->GetArgumentList()->GetInt(2));
    }
};

void BM_PageDownloadFile(benchmark::State& state) {
    ui::BindingSetup setup;
    setup.folders = binding_host::folders_in(folder());
    setup.folders.data = folder() / "data";
    binding_host::PageBinding<> page(std::move(setup), new ReplyFrame());
    page.binding->setConnectStatusListener([](std::uint64_t, int status, int, bool) { g_status.set(status); });
    const std::uint64_t id = connect(make_identity());
    const fs::path downloaded = folder() / "Downloads" / "big.bin";
    for (auto _ : state) {
        if (!id) {
            cvbench::fail(state, "the page's connection did not reach status 4");
            break;
        }
        g_reply.reset();
        auto message = CefProcessMessage::Create("CVClient.downloadFile");
        auto arguments = message->GetArgumentList();
        arguments->SetDouble(0, static_cast<double>(id));
        arguments->SetString(1, "0");
        arguments->SetString(2, "/big.bin");
        arguments->SetInt(3, 1);
        arguments->SetInt(4, 2);
        const auto start = std::chrono::steady_clock::now();
        page.Call(message);
        const int status = g_reply.wait_any();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        std::error_code error;
        if (status != 0 || fs::file_size(downloaded, error) != kFileBytes)
            cvbench::fail(state, "the page's download did not complete");
        fs::remove(downloaded, error);
    }
    if (id) disconnect(id);
    page.Close();
}
BENCHMARK(BM_PageDownloadFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Goal: the page's download of 256 MiB within 10 % of the library's own (medians).
int main(int argc, char** argv) {
    (void)folder();
    (void)server();
    cvbench::Report report(argc, argv);
    report.run();
    const auto page = report.spread("BM_PageDownloadFile", "real_ns").scaled(1e-9);
    const auto library = report.spread("BM_LibraryDownload", "real_ns").scaled(1e-9);
    report.row("page downloadFile of 256 MiB, loopback (median)", page, "s", cvbench::Bound::none(),
               "library's own download", library, "s", cvbench::Report::ratioOfMedians(page, library),
               cvbench::Bound::atMost(1.10));
    std::error_code error;
    fs::remove_all(folder(), error);
    return 0;
}
