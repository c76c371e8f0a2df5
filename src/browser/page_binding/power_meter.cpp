#include "page_binding/power_meter.h"

#include <cmath>

#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui {

void MeterWindow::push(float value) {
    if (size_ == kSize) {
        for (std::size_t i = 1; i < kSize; ++i) readings_[i - 1] = readings_[i];
        --size_;
    }
    readings_[size_++] = value;
}

std::optional<float> MeterWindow::add(float reading_db) {
    if (!std::isfinite(reading_db)) return std::nullopt;  // a broken reading would stick in the mean
    push(reading_db < kFloorDb ? kFloorDb : reading_db);
    if (size_ < kSize) return std::nullopt;
    float sum = 0.0f;
    for (const float value : readings_) sum += value;
    const float mean = sum / static_cast<float>(kSize);
    readings_[0] = readings_[kSize - 1];
    size_ = 1;
    if (std::fabs(mean - last_db_) <= kMinChangeDb) {
        for (int i = 0; i < 4; ++i) push(mean);
        return std::nullopt;
    }
    last_db_ = mean;
    return mean;
}

PowerMeter::PowerMeter(ShellClock& clock, LevelReader read_level, Emitter emit)
    : clock_(clock), read_level_(std::move(read_level)), emit_(std::move(emit)) {}

PowerMeter::~PowerMeter() { stop_worker(); }

std::uint32_t PowerMeter::start() {
    if (users_++ == 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_requested_ = false;
        }
        worker_ = std::thread([this] { loop(); });
    }
    return cverr::ok;
}

std::uint32_t PowerMeter::stop() {
    if (users_ != 1) {
        if (users_ > 0) --users_;
        return cverr::unchanged;
    }
    stop_worker();
    return cverr::ok;
}

void PowerMeter::stop_worker() {
    users_ = 0;
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_requested_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void PowerMeter::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_requested_) {
        lock.unlock();
        if (const std::optional<float> level = read_level_())
            if (const std::optional<float> due = window_.add(*level)) emit_(*due);
        lock.lock();
        const auto deadline = clock_.steady_now() + kPause;
        while (!stop_requested_ && clock_.steady_now() < deadline) clock_.wait_until(wake_, lock, deadline);
    }
}

}  // namespace com::corvelant::client::ui
