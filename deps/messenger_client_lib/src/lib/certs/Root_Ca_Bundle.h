// The built-in trust roots: the system's public root certificates at build time, one commented
// PEM entry each (issuer, subject, label, serial and fingerprints as "# " lines, which PEM
// readers skip), after a three-line licence comment. Built anew on every call.
#pragma once

#include <cstddef>
#include <string>

namespace com::corvelant::messenger::lib {

std::string make_root_ca_bundle();
// How many certificates the bundle holds.
size_t root_ca_bundle_size();

}  // namespace com::corvelant::messenger::lib
