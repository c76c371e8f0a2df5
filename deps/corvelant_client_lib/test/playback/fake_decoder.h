// A scripted talker decoder: each decode hands out one period of a constant value at the given
// rate; the test sets the buffered span, the flags of the next steps and the end of talk.
#pragma once

#include <deque>
#include <vector>

#include "decoding/decode.h"

struct ScriptedStep {
    bool noVoice = false;
    bool bufferEmpty = false;
    bool talkEnded = false;
};

class FakeDecoder final : public DecodeBase {
public:
    explicit FakeDecoder(int rate = 48000, int channels = 1, int16_t value = 1000) : m_value(value) {
        m_SampleRate = rate;
        m_PeriodSizeInSamples = rate / 50;
        m_Channels = channels;
        m_output.assign(size_t(m_PeriodSizeInSamples) * 2, value);
    }
    bool add_packet(std::unique_ptr<IncomingPacket>) override { return true; }
    const int16_t* decode(bool& noVoice, bool& bufferEmpty, bool& waiting, bool& talkEnded, int& periods,
                          int& channels) override {
        ScriptedStep step;
        if (!steps.empty()) {
            step = steps.front();
            steps.pop_front();
        } else {
            step = defaultStep;
        }
        ++decodes;
        noVoice = step.noVoice;
        bufferEmpty = step.bufferEmpty;
        talkEnded = step.talkEnded;
        waiting = false;
        periods = 1;
        channels = std::min(channels, m_Channels);
        std::fill(m_output.begin(), m_output.end(), step.noVoice ? int16_t(0) : m_value);
        return m_output.data();
    }
    void set_remaining_span(int) override {}
    int get_buffered_span() override { return buffered; }
    int get_max_span() const override { return 300; }
    int get_frame_span() const override { return 60; }
    int get_second_span() const override { return 3000; }
    void close() override {}

    std::deque<ScriptedStep> steps;
    ScriptedStep defaultStep;
    int buffered = 3000;  // one second
    int decodes = 0;

private:
    int16_t m_value;
    std::vector<int16_t> m_output;
};
