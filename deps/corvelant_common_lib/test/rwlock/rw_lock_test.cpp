/*
 * Checks a reader-writer lock through the standard guards and its try calls: first sharing and
 * exclusion on one thread, then the precedence of a queued writer, then exclusion under load from
 * several threads.
 */
#include "rwlock/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>
#include <shared_mutex>
#include <thread>

namespace {

void waitUntil(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::yield();
}

TEST(RwLock, ReadersShareAndExcludeWriters) {
    RwLock lock;
    std::shared_lock first(lock);
    EXPECT_TRUE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    // Pairs with the successful try_lock_shared; both shared holds must be gone before a writer
    // can enter.
    lock.unlock_shared();
    first.unlock();
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_shared());
    lock.unlock();
}

TEST(RwLock, WaitingWriterHoldsBackNewReadersAndGoesFirst) {
    RwLock lock;
    lock.lock_shared();
    std::atomic<int> order{0};
    std::atomic<int> writerAt{0}, readerAt{0};
    std::thread writer([&] {
        std::unique_lock guard(lock);
        writerAt = ++order;
    });
    // Without this wait the reader could arrive before the writer had queued, and the order would
    // be left to chance.
    waitUntil([&] { return lock.waitingWriters() == 1; });
    EXPECT_FALSE(lock.try_lock_shared());  // a plain shared mutex would admit this reader
    std::thread reader([&] {
        std::shared_lock guard(lock);
        readerAt = ++order;
    });
    lock.unlock_shared();
    writer.join();
    reader.join();
    EXPECT_EQ(writerAt.load(), 1);
    EXPECT_EQ(readerAt.load(), 2);
}

TEST(RwLock, ManyThreadsKeepExclusion) {
    RwLock lock;
    int shared = 0;
    std::atomic<bool> broken{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread writes on every fourth pass, 500 of 2000, so four threads add up to
                // the 2000 expected at the end.
                if ((i + t) % 4 == 0) {
                    std::unique_lock guard(lock);
                    // Reading and storing separately lets overlapping writers lose an increment,
                    // which the final sum reveals.
                    int before = shared;
                    shared = before + 1;
                } else {
                    std::shared_lock guard(lock);
                    int a = shared;
                    int b = shared;
                    if (a != b) broken = true;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(broken.load());
    EXPECT_EQ(shared, 2000);
}

}  // namespace
