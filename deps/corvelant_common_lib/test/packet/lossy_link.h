// An in-memory datagram link for tests: seeded loss, duplication and reordering, delivered by
// the test's own clock, so runs are fast and repeat exactly.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <vector>

struct LossyLink {
    double loss = 0;
    double duplicate = 0;
    double reorder = 0;  // chance that a datagram waits `reorder_delay_ms` longer
    uint64_t delay_ms = 1;
    uint64_t reorder_delay_ms = 3;
    std::mt19937 rng{1234};

    struct InFlight {
        uint64_t due_ms;
        uint64_t order;
        std::vector<uint8_t> bytes;
    };
    std::deque<InFlight> queue;
    uint64_t sequence = 0;
    uint64_t dropped = 0;

    void send(const uint8_t* data, size_t size, uint64_t now_ms) {
        std::uniform_real_distribution<double> u(0, 1);
        if (u(rng) < loss) {
            ++dropped;
            return;
        }
        const int copies = u(rng) < duplicate ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            const uint64_t extra = u(rng) < reorder ? reorder_delay_ms : 0;
            queue.push_back({now_ms + delay_ms + extra, sequence++, std::vector<uint8_t>(data, data + size)});
        }
    }

    // Hands every datagram due by `now_ms` to `deliver`, earliest first.
    void deliverDue(uint64_t now_ms, const std::function<void(std::vector<uint8_t>&)>& deliver) {
        for (;;) {
            auto best = queue.end();
            for (auto it = queue.begin(); it != queue.end(); ++it)
                if (it->due_ms <= now_ms && (best == queue.end() || it->due_ms < best->due_ms ||
                                             (it->due_ms == best->due_ms && it->order < best->order)))
                    best = it;
            if (best == queue.end()) return;
            auto bytes = std::move(best->bytes);
            queue.erase(best);
            deliver(bytes);
        }
    }
};
