// The other processes of the talking benchmark, started by it with pipes on stdin and stdout:
//   talk_bench_peer peer
//       runs the loopback peer with one channel (Opus voice at quality 10), prints
//       "port <n> <root>" (the hex of the root its chains are signed under) and serves until stdin
//       ends;
//   talk_bench_peer listener <port> <root> <folder>
//       connects one library as "Listener", waits for its ping statistics, opens the file plug-in's
//       playback device writing <folder>/listener.wav (first block's time in listener.clock),
//       prints "ready", and on the line "stop" prints "cpu <seconds>", the process CPU time between.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "clientlib_api/cv3client.h"
#include "file_backend_harness.h"
#include "talk_common.h"
#include "voice_server_script/peer_server.h"

namespace {

int runPeer(int out) {
    voice_script::PeerServer server;
    server.script().setChannelView(
        {"channellist cid=1 cpid=0 channel_name=Lobby channel_order=0 channel_flag_permanent=1 channel_flag_default=1 "
         "channel_codec=4 channel_codec_quality=10 channel_codec_latency_factor=1"});
    talkbench::writeLine(out, "port " + std::to_string(server.port()) + " " + talkbench::trustedRootHex());
    char c = 0;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}

int runListener(int out, uint16_t port, const std::string& root, const std::string& folder) {
    talkbench::trustRoot(root);
    cvtest::FileBackendHarness plugin;
    if (plugin.configure("device spk playback channels=1 out=" + folder + "/listener.wav clock=" + folder +
                         "/listener.clock\ndevice mic capture\ndefault playback spk\ndefault capture mic\n") != 0)
        throw std::runtime_error("plug-in settings refused");
    talkbench::Session session(folder, port, "Listener");
    session.awaitPingStatistics();
    char* mode = nullptr;
    if (cv3client_getDefaultPlaybackMode(&mode) != 0) throw std::runtime_error("no playback mode");
    const unsigned opened = cv3client_openPlaybackDevice(session.connection(), mode, "spk");
    cv3client_freeMemory(mode);
    if (opened != 0) throw std::runtime_error("playback device did not open");
    const double before = talkbench::processCpuSeconds();
    talkbench::writeLine(out, "ready");
    const std::string line = talkbench::readLine(0);
    const double cpu = talkbench::processCpuSeconds() - before;
    if (line != "stop") throw std::runtime_error("unexpected line: " + line);
    if (cv3client_closePlaybackDevice(session.connection()) != 0) throw std::runtime_error("playback did not close");
    talkbench::writeLine(out, "cpu " + std::to_string(cpu));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The pipe to the benchmark carries only our lines; anything else printed goes to stderr.
    const int out = dup(1);
    dup2(2, 1);
    try {
        if (argc == 2 && std::strcmp(argv[1], "peer") == 0) return runPeer(out);
        if (argc == 5 && std::strcmp(argv[1], "listener") == 0)
            return runListener(out, static_cast<uint16_t>(std::stoul(argv[2])), argv[3], argv[4]);
        std::fprintf(stderr, "usage: %s peer | listener <port> <root> <folder>\n", argv[0]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talk_bench_peer: %s\n", e.what());
        return 1;
    }
}
