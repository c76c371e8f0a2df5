// The real-page host with sound: the file sound plug-in, configured before the library loads it,
// captures speech-like sound from "speech.wav" in a loop and plays into "page_out.wav" (both in
// the test's folder), and a loopback voice peer listens. A test serves `index` as its start page.
#pragma once

#include <string>

#include "../file_sound_setup.h"
#include "binding_page_host.h"
#include "file_backend_harness.h"
#include "voice_server_script/peer_server.h"

namespace binding_page {

class SoundPageHost : public BindingPageHost {
protected:
    explicit SoundPageHost(std::string index) : index_(std::move(index)) {}

    void Configure(ui::BindingSetup& setup) override {
        file_sound::write_speech_wav(folder.file("speech.wav"));
        ASSERT_EQ(sound.configure(file_sound::settings(folder.file("speech.wav"), folder.file("page_out.wav"))), 0);
        setup.folders.program = cvtest::FileBackendHarness::resources();
    }
    void Prepare() override { Serve("/index.html", index_); }

    cvtest::FileBackendHarness sound;
    voice_script::PeerServer server;

private:
    std::string index_;
};

}  // namespace binding_page
