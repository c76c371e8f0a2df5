// Every thread of this process with its name, its kernel wait channel and its call stack, as text
// for the program's log: what a stalled thread waits for, and which thread holds it.
//
// Each other thread is asked for its stack with a real-time signal whose handler records the
// return addresses only (no allocation, no lock); the caller symbolises them afterwards. A thread
// that blocks the signal, or does not run within `per_thread_ms`, is listed without its stack
// (its late signal finds no request and is ignored: the handler stays installed for the
// process's life). One capture at a time; any thread may call it.
#pragma once

#include <cstdint>
#include <string>

namespace com::corvelant::client::ui {

std::string capture_thread_stacks(std::int64_t per_thread_ms = 200);

}  // namespace com::corvelant::client::ui
