// Build-time generator of the built-in root bundle: reads every PEM certificate file of a folder
// (Debian's ca-certificates list), sorted by name, and writes a C++ source holding one commented
// PEM entry per certificate. Usage: root_ca_bundle_gen <folder> <output.cpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string name_text(const X509_NAME* name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // The one-line format would print "CN = X" and escape bytes above 127; clearing two flags
    // gives "CN=X" and leaves UTF-8 as it is. The separator is a multi-bit field: its value 2 in
    // the one-line format, or-ed with 3, gives 3, so fields are parted by "; " as in "C=XX; CN=X".
    X509_NAME_print_ex(bio.get(), name, 0, (XN_FLAG_ONELINE & ~XN_FLAG_SPC_EQ & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_SPLUS_SPC);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, which has no terminating zero, so the text is
    // copied by size before the BIO is freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    std::string text(data, static_cast<size_t>(size));
    // One line per field, whatever the name holds.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Gives the first common name of `name` as UTF-8, or `fallback` when there is none or it can't be
// converted.
std::string common_name(const X509_NAME* name, const std::string& fallback) {
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) return fallback;
    // The entry and its value still belong to `name` and must not be freed here.
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    // On success OpenSSL allocates the buffer, which the caller has to release; a negative length
    // means there is nothing to free.
    int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) return fallback;
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

// Hashes the certificate's DER form and writes lower-case hex pairs joined by colons: bytes 0x0a
// and 0xff become "0a:ff".
std::string fingerprint(X509* certificate, const EVP_MD* digest) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    X509_digest(certificate, digest, bytes, &size);
    std::string text;
    // Room for the longest piece, a colon and two digits, plus the terminating zero.
    char hex[4];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, i ? ":%02x" : "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

// Goes through a BIGNUM because serial numbers can be far wider than the built-in integers. The
// result is decimal: serial bytes 01 00 give "256".
std::string serial_text(X509* certificate) {
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get_serialNumber(certificate), nullptr);
    char* decimal = BN_bn2dec(number);
    std::string text(decimal);
    OPENSSL_free(decimal);
    BN_free(number);
    return text;
}

// Encodes the parsed certificate afresh, so any text around the PEM block in the input file
// doesn't reach the bundle.
std::string pem_of(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), certificate);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: root_ca_bundle_gen <folder> <output.cpp>\n";
        return 2;
    }
    std::vector<std::filesystem::path> files;
    // Subfolders are not entered, and the extension must match in exactly this case.
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file() && entry.path().extension() == ".crt") files.push_back(entry.path());
    // Directory iteration has no defined order; sorting makes the same folder give the same output
    // on each build.
    std::sort(files.begin(), files.end());

    std::vector<std::string> entries;
    for (const auto& path : files) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
        // A file that can't be opened takes the same path as one that can't be parsed, and a
        // single one fails the whole run.
        X509* certificate = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
        if (!certificate) {
            std::cerr << "not a PEM certificate: " << path << "\n";
            return 1;
        }
        // The fallback label comes from the file name: "Example_Root.crt" gives "Example Root".
        std::string label = path.stem().string();
        std::replace(label.begin(), label.end(), '_', ' ');
        std::ostringstream out;
        out << "\n"
            << "# Issuer: " << name_text(X509_get_issuer_name(certificate)) << "\n"
            << "# Subject: " << name_text(X509_get_subject_name(certificate)) << "\n"
            << "# Label: \"" << common_name(X509_get_subject_name(certificate), label) << "\"\n"
            << "# Serial: " << serial_text(certificate) << "\n"
            << "# MD5 Fingerprint: " << fingerprint(certificate, EVP_md5()) << "\n"
            << "# SHA1 Fingerprint: " << fingerprint(certificate, EVP_sha1()) << "\n"
            << "# SHA256 Fingerprint: " << fingerprint(certificate, EVP_sha256()) << "\n"
            << pem_of(certificate);
        entries.push_back(out.str());
        X509_free(certificate);
    }
    // An empty list would also generate an array without elements, which is not valid C++.
    if (entries.empty()) {
        std::cerr << "no certificates in " << argv[1] << "\n";
        return 1;
    }

    // Opened only after every certificate has been read, so a run that fails earlier leaves an
    // existing output file untouched.
    std::ofstream source(argv[2], std::ios::trunc);
    source << "// Generated at build time from the system's list of public root certificates.\n"
              "#include \"certs/Root_Ca_Bundle.h\"\n\n"
              "namespace com::corvelant::messenger::lib {\n\nnamespace {\n"
              "const char* const kEntries[] = {\n";
    // A raw string literal carries the line breaks of the PEM text and the quotes around the label
    // without escaping.
    for (const std::string& entry : entries) source << "    R\"CVPEM(" << entry << ")CVPEM\",\n";
    source << "};\n}  // namespace\n\n"
              "size_t root_ca_bundle_size() { return sizeof kEntries / sizeof kEntries[0]; }\n\n"
              "std::string make_root_ca_bundle() {\n"
              "    std::string bundle =\n"
              "        \"# This Source Code Form is subject to the terms of the Mozilla Public License,\\n\"\n"
              "        \"# v. 2.0. If a copy of the MPL was not distributed with this file, You can obtain\\n\"\n"
              "        \"# one at http://mozilla.org/MPL/2.0/.\\n\";\n"
              "    for (const char* entry : kEntries) bundle += entry;\n"
              "    return bundle;\n}\n\n"
              "}  // namespace com::corvelant::messenger::lib\n";
    return source.good() ? 0 : 1;
}
