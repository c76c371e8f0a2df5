// The seven API services live side by side below one base address.
#pragma once

#include <string>

#include "cloud/cloud_sync.h"

namespace com::corvelant::mycorvelant::sync {

// Points every API list of `e` at its service below `base` ("https://host" gives
// "https://host/authentication" and so on); the bucket and push lists are left alone.
inline void point_api_at(Cloud_Endpoints& e, const std::string& base) {
  e.authentication = {base + "/authentication"};
  e.session = {base + "/session"};
  e.synchronization = {base + "/synchronization"};
  e.user = {base + "/user"};
  e.addon = {base + "/addon"};
  e.integration = {base + "/integration"};
  e.messenger = {base + "/messenger"};
}

}  // namespace com::corvelant::mycorvelant::sync
