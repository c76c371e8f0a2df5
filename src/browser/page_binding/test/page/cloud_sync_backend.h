// The sync back end of a page test against the loopback account service: the real facade, engine
// and cloud libraries over TLS (trusting the test's own CA), the item store on the binding's
// settings database and the data folder's local key file.
#pragma once

#include <memory>
#include <string>

#include "binding_page_host.h"
#include "corvehttp/native_http.h"
#include "cv/sync/facade/sync.h"
#include "cv/sync/item_store/persistent_item_storage.h"
#include "cv/sync/local_key/local_key.h"

namespace cvtest::page {

inline com::corvelant::client::ui::SyncFactory cloud_sync_backend(
    std::string ca_file, com::corvelant::client::ui::sync::Api_Section api) {
    namespace ui = com::corvelant::client::ui;
    namespace us = com::corvelant::client::ui::sync;
    return [ca_file = std::move(ca_file), api = std::move(api)](
               const ::SyncRedirect::Api&, const ::SyncRedirect::Web&,
               const ui::BindingFolders& folders) -> std::unique_ptr<us::Sync> {
        auto key = us::Local_Key::obtain(folders.data, nullptr);
        auto http = std::make_shared<com::corvelant::native_http::Client_Settings>();
        http->ca_file = ca_file;
        // Only bounds a hang: a new account's first login makes its keys, slow under sanitizers.
        http->timeout_ms_for_tests = 120000;
        us::Sync_Impl_Options options;
        options.http = http;
        return std::make_unique<us::Sync>(api, us::Web_Section{},
                                          std::make_unique<us::PersistentItemStorage_Desktop>(
                                              *get_settings_database(), key),
                                          key, options);
    };
}

}  // namespace cvtest::page
