// What a cloud client under test needs around the account-service peer: an I/O context run by its
// own thread, the client's endpoints all pointing at the peer, and its options. Header-only, so
// that only the tests that include it need the cloud client's headers.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "account_service/account_service_peer.h"
#include "http/io_thread.h"
#include "cloud/cloud_sync.h"

namespace cvtest::account {

using IoThread = cvtest::IoThread;

inline com::corvelant::mycorvelant::sync::Cloud_Endpoints endpoints_at(const AccountServicePeer& peer) {
  com::corvelant::mycorvelant::sync::Cloud_Endpoints e;
  e.authentication = {peer.url("/authentication")};
  e.session = {peer.url("/session")};
  e.synchronization = {peer.url("/synchronization")};
  e.user = {peer.url("/user")};
  e.addon = {peer.url("/addon")};
  e.integration = {peer.url("/integration")};
  e.messenger = {peer.url("/messenger")};
  return e;
}

// Options for a cloud client under test: answers bounded at 5 s, blocks that outlast the test (its
// shutdown ends them) and a fixed shuffle of the endpoints.
inline com::corvelant::mycorvelant::sync::Cloud_Sync_Options test_options() {
  com::corvelant::mycorvelant::sync::Cloud_Sync_Options o;
  o.http.timeout_ms_for_tests = 5000;
  o.block_unit = std::chrono::hours(1);
  o.shuffle_seed = 1;
  return o;
}

}  // namespace cvtest::account
