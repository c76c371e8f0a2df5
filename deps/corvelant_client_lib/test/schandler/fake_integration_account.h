// A scriptable account side for the integration tests, installed into the process-wide callback
// registry for the life of a FakeIntegrationAccount. It answers at once (inside the registry's
// call), holds its answers until the test gives them from another thread, or never answers.
// Subscription answers follow a script whose last row repeats.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accountcallbacks/hideous_callbacks.h"

class FakeIntegrationAccount {
public:
    enum class Mode { AtOnce, Later, Never };
    struct Answer {
        std::string info;
        uint32_t retryDelaySeconds = 0;
    };

    FakeIntegrationAccount() {
        com::corvelant3::cv_common::Hideous_Callbacks_Registry::instance().set_integration_callbacks(
            std::make_unique<Callbacks>(m_state));
    }
    ~FakeIntegrationAccount() {
        com::corvelant3::cv_common::Hideous_Callbacks_Registry::instance().set_integration_callbacks(nullptr);
    }
    FakeIntegrationAccount(const FakeIntegrationAccount&) = delete;
    FakeIntegrationAccount& operator=(const FakeIntegrationAccount&) = delete;

    void setMode(Mode mode) { locked([&](State& s) { s.mode = mode; }); }
    void setTypes(std::string types) { locked([&](State& s) { s.types = std::move(types); }); }
    void setAnswers(std::vector<Answer> answers) { locked([&](State& s) { s.answers = std::move(answers); }); }
    // The answer script starts again with the `count`-th subscription request.
    void setAnswersFrom(size_t count) { locked([&](State& s) { s.answersFrom = count; }); }
    // Runs inside the account side's call right after an answer given at once.
    void setAfterAnswer(std::function<void()> hook) { locked([&](State& s) { s.afterAnswer = std::move(hook); }); }

    // The request data of every subscription request, in order.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> guard(m_state->lock);
        return m_state->requests;
    }
    int typeRequests() {
        std::lock_guard<std::mutex> guard(m_state->lock);
        return m_state->typeRequests;
    }
    size_t heldAnswers() {
        std::lock_guard<std::mutex> guard(m_state->lock);
        return m_state->held.size();
    }
    // Gives every held answer, in order, on a thread of its own, and waits for it.
    void answerFromAnotherThread() {
        std::vector<std::function<void()>> held;
        locked([&](State& s) { held.swap(s.held); });
        std::thread([&] {
            for (auto& answer : held) answer();
        }).join();
    }
    // Waits (bounded) until `count` subscription requests came in.
    bool waitForRequests(size_t count) {
        std::unique_lock<std::mutex> guard(m_state->lock);
        return m_state->changed.wait_for(guard, std::chrono::seconds(20),
                                         [&] { return m_state->requests.size() >= count; });
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        Mode mode = Mode::AtOnce;
        std::string types;
        std::vector<Answer> answers{Answer{}};
        size_t answersFrom = 0;
        std::function<void()> afterAnswer;
        std::vector<std::string> requests;
        int typeRequests = 0;
        std::vector<std::function<void()>> held;
    };
    using Integration = com::corvelant::interfaces::IHideous_Callbacks_Integration;
    class Callbacks final : public Integration {
    public:
        explicit Callbacks(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        void request_user_subscription_info(const std::string& requestData, Subscription_Reply reply) override {
            Answer answer;
            {
                std::lock_guard<std::mutex> guard(m_state->lock);
                const size_t n = m_state->requests.size() - std::min(m_state->answersFrom, m_state->requests.size());
                answer = m_state->answers[std::min(n, m_state->answers.size() - 1)];
                m_state->requests.push_back(requestData);
                m_state->changed.notify_all();
            }
            deliver([reply, answer] { reply(answer.info, answer.retryDelaySeconds); });
        }
        void get_serialized_user_integration_types(Types_Reply reply) override {
            std::string types;
            {
                std::lock_guard<std::mutex> guard(m_state->lock);
                ++m_state->typeRequests;
                types = m_state->types;
            }
            deliver([reply, types] { reply(types); });
        }

    private:
        void deliver(std::function<void()> answer) {
            Mode mode;
            std::function<void()> after;
            {
                std::lock_guard<std::mutex> guard(m_state->lock);
                mode = m_state->mode;
                after = m_state->afterAnswer;
                if (mode != Mode::AtOnce) m_state->held.push_back(std::move(answer));
            }
            if (mode != Mode::AtOnce) return;
            answer();
            if (after) after();
        }
        std::shared_ptr<State> m_state;
    };

    template <typename F>
    void locked(F change) {
        std::lock_guard<std::mutex> guard(m_state->lock);
        change(*m_state);
    }
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
