/*
 * Creates a folder of keys and certificates by running openssl once per step, with files in that
 * folder as the only link between steps. make_pki drives the sequence: the CA comes first, because
 * every later signature reads ca.pem and ca.key, and the client key and certificate must exist
 * before they are converted to other formats. A failing step throws, so a returned Pki has been
 * through all of them.
 */
#pragma once

// A throw-away PKI made with the openssl command: a CA, server certificates
// for 127.0.0.1/localhost (valid, expired, for another name), a client
// certificate and its key in the forms the TLS settings accept.

#include "peer.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quoll::test {

// Only joins names to the folder; whether a file exists is not checked.
struct Pki {
    std::filesystem::path dir;
    std::filesystem::path path(const std::string& name) const { return dir / name; }
};

// Runs inside `dir`, so file names can be relative. The arguments reach a shell as they stand,
// which is why callers quote subjects containing spaces. Output is discarded, leaving the
// exception with the arguments alone.
inline void run_openssl(const std::filesystem::path& dir, const std::string& arguments)
{
    std::string command = "cd '" + dir.string() + "' && openssl " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl failed: " + arguments);
}

// Leaves an unencrypted `name`.key and a `name`.pem signed by the CA, going through a signing
// request.
inline void sign(const std::filesystem::path& dir, const std::string& name, const std::string& subject,
    const std::string& extensions, const std::string& validity = "-days 3650")
{
    // The extensions go in at signing time through this file, not through the request.
    write_text(dir / (name + ".ext"), extensions + "\n");
    run_openssl(dir, "req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name + ".csr -subj '" + subject
            + "'");
    run_openssl(dir, "x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + name
            + ".pem " + validity + " -extfile " + name + ".ext");
}

// An expired certificate needs a start date in the past, which `openssl ca` allows.
inline void sign_expired(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir / "ca-db");
    // `openssl ca` keeps its records in a database and expects both files to exist: an empty index
    // and a first serial number, in hexadecimal.
    write_text(dir / "ca-db/index.txt", "");
    write_text(dir / "ca-db/serial", "1000\n");
    // Here `$dir` is expanded by openssl from the `dir` entry, not by C++.
    write_text(dir / "ca.cnf",
        "[ca]\ndefault_ca=test\n[test]\ndir=" + dir.string()
            + "\ndatabase=$dir/ca-db/index.txt\nserial=$dir/ca-db/serial\nnew_certs_dir=$dir/ca-db\n"
              "certificate=$dir/ca.pem\nprivate_key=$dir/ca.key\ndefault_md=sha256\npolicy=any\n"
              "x509_extensions=ext\n[any]\ncommonName=supplied\n[ext]\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run_openssl(dir, "req -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr -subj /CN=localhost");
    // Valid for a single day in January 2020, so it has expired whenever the tests run.
    run_openssl(dir, "ca -batch -config ca.cnf -in expired.csr -out expired.pem -startdate 20200101000000Z "
                     "-enddate 20200102000000Z");
}

inline Pki make_pki()
{
    Pki pki { make_temp_dir("quoll-pki") };
    const auto& dir = pki.dir;
    run_openssl(dir, "req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 "
                     "-subj '/CN=Quoll Test CA'");
    sign(dir, "server", "/CN=localhost", "subjectAltName=IP:127.0.0.1,DNS:localhost");
    sign(dir, "other", "/CN=other.test", "subjectAltName=DNS:other.test");
    sign(dir, "client", "/CN=quoll-client", "extendedKeyUsage=clientAuth");
    sign_expired(dir);
    // From here the one client key is rewritten as encrypted PKCS#8, encrypted traditional PEM,
    // DER and two PKCS#12 bundles; the protected forms share one passphrase.
    run_openssl(dir, "pkcs8 -topk8 -in client.key -out client-enc.key -passout pass:secret");
    run_openssl(dir, "rsa -in client.key -aes128 -traditional -passout pass:secret -out client-legacy.key");
    run_openssl(dir, "pkey -in client.key -outform DER -out client.der");
    run_openssl(dir, "pkcs12 -export -in client.pem -inkey client.key -certfile ca.pem -passout pass:secret "
                     "-out client.P12");
    run_openssl(dir, "pkcs12 -export -legacy -in client.pem -inkey client.key -passout pass:secret "
                     "-out client-legacy.pfx");
    return pki;
}

}
