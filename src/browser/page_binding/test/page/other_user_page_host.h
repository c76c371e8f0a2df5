// Another user of the page's server: a second client of the same voice library, on the loopback
// voice peer `server` of the page host it is added to, which a test connects into the page's
// channel; what it sees of the page's clients is read from its view. It leaves the server when
// the test ends. OtherUserPageHost is the program's own page with sound and this other user: the
// file sound plug-in (its files set up by each test) and the peer as the server.
#pragma once

#include <cstdint>
#include <string>

#include "client_ui_page_host.h"
#include "file_backend_harness.h"
#include "voice_server_script/peer_server.h"

namespace binding_page {

// `Host` is a page host with a member `server` (voice_script::PeerServer).
template <class Host>
class WithOtherUser : public Host {
protected:
    using Host::Host;

    void Release() override {
        if (other != 0) {
            (void)this->binding->voiceLib().stopConnection(other, "");
            (void)this->binding->voiceLib().destroyServerConnectionHandler(other);
        }
        Host::Release();
    }
    // The other user, connected as `nickname` (bounded: a hang fails the test); it opens no
    // sound device.
    void ConnectOtherAs(const std::string& nickname) {
        const ui::VoiceLibApi& api = this->binding->voiceLib();
        char* identity = nullptr;
        ASSERT_EQ(api.createIdentity(&identity), 0u);
        const std::string other_identity = identity;
        api.freeMemory(identity);
        ASSERT_EQ(api.spawnNewServerConnectionHandler(0, &other), 0u);
        const char* path[] = {""};
        ASSERT_EQ(api.startConnection(other, other_identity.c_str(), "127.0.0.1", this->server.port(), "127.0.0.1",
                                      nickname.c_str(), path, 0, "", "", ""),
                  0u);
        ASSERT_TRUE(Host::RunUntil([&] {
            int status = 0;
            return api.getConnectionStatus(other, &status) == 0 && status == 4;
        }));
    }

    std::uint64_t other = 0;
};

class ClientUiSoundPageHost : public ClientUiPageHost {
protected:
    cvtest::FileBackendHarness sound;
    voice_script::PeerServer server;
};

class OtherUserPageHost : public WithOtherUser<ClientUiSoundPageHost> {
protected:
    // The other user ("Listener"), connected in the page's channel; it hears through the same
    // plug-in (talkers are known to a connection that plays).
    void ConnectOther() {
        ConnectOtherAs("Listener");
        if (HasFatalFailure()) return;
        ASSERT_EQ(binding->voiceLib().openPlaybackDevice(other, "file", "spk"), 0u);
    }

    // Page script: the default hotkey profile gets push-to-talk on the left Control key; the
    // profile's result code is reported as "applied".
    static std::string PushToTalkOnLeftControl() {
        return "CVClient.getHotkeyProfiles().then(function (r) {"
               "  var profile = (r[0] || []).filter(function (p) { return p.is_default; })[0];"
               "  return CVClient.applyHotkeyProfile(2, {uuid: profile.uuid, is_default: true, hotkeys: [{"
               "    keys: [{identifier: 'Keyboard:162'}],"
               "    down: {uuid: '0f6d2a1e-6d1b-4c1e-9a55-6a0d6a4f0a01', mode: 'PushToTalk', type: 0},"
               "    up: {uuid: '0f6d2a1e-6d1b-4c1e-9a55-6a0d6a4f0a02', mode: 'PushToTalk', type: 0}}]});"
               "}).then(function (r) { CVClient.call_method('result', 'applied', String(r[0])); });";
    }
};

}  // namespace binding_page
