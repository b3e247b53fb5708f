#pragma once

// A local HTTPS (or plain HTTP) stand-in server for tests, on cpp-httplib.
// It listens on 127.0.0.1 on an ephemeral port, answers each path with a
// scripted response (404 for paths without one) and records every request.
// Its certificate is issued for 127.0.0.1 and localhost by a certificate
// authority made at test time (TestCertificates), so a client that trusts
// that authority's file verifies it like any real server.
//
// Threads: the server runs on its own thread from construction until
// destruction; every member may be called from the test's thread while it
// runs.

#include "base/http/client.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vostrel::test {

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost, written by the `openssl` command into a fresh temporary
// directory, which is removed with the object.
class TestCertificates {
public:
    // Makes a new authority and a server certificate for the names in
    // `subject_alt_names` (openssl's syntax); aborts the test program if
    // `openssl` fails.
    explicit TestCertificates(std::string const& subject_alt_names = "IP:127.0.0.1,DNS:localhost");
    ~TestCertificates();
    TestCertificates(TestCertificates const&) = delete;
    TestCertificates& operator=(TestCertificates const&) = delete;

    // One set for the whole test program, made on first use.
    static TestCertificates const& shared();

    std::filesystem::path const& directory() const { return m_directory; }
    std::filesystem::path ca_file() const { return m_directory / "ca.pem"; }
    std::filesystem::path server_certificate() const { return m_directory / "server.pem"; }
    std::filesystem::path server_key() const { return m_directory / "server.key"; }

    // A client-adjusting hook that makes a client trust this authority.
    http::ClientHook trust_hook() const;

private:
    std::filesystem::path m_directory;
};

struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string target; // as sent on the request line: path and query, or an absolute URL through a proxy
    std::multimap<std::string, std::string> query; // decoded query pairs
    http::Headers headers;

    std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedResponse {
    int status { 200 };
    std::string body;
    std::string content_type { "application/json" };
    http::Headers headers;
    // When set, the body is this chunk sent again and again, without end,
    // until the client stops reading (a server that never stops sending).
    std::optional<std::string> endless_chunk;

    static ScriptedResponse json(std::string body, int status = 200) { return { status, std::move(body), "application/json", {}, {} }; }
    static ScriptedResponse status_only(int status) { return { status, {}, "text/plain", {}, {} }; }
};

using ResponseFunction = std::function<ScriptedResponse(RecordedRequest const&)>;

enum class Transport {
    Tls,
    Plain,
};

class HttpsServer {
public:
    // Starts serving at once. Transport::Plain serves plain HTTP (for a
    // stand-in proxy, which receives absolute URLs as targets).
    explicit HttpsServer(Transport transport = Transport::Tls, TestCertificates const& certificates = TestCertificates::shared());
    ~HttpsServer();
    HttpsServer(HttpsServer const&) = delete;
    HttpsServer& operator=(HttpsServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    // "https://127.0.0.1:PORT" (or "http://..."), no trailing "/".
    std::string origin() const;
    // origin() followed by `path`.
    std::string url(std::string_view path) const;

    // Answers requests for `path` (matched without the query) with `response`.
    void respond(std::string const& path, ScriptedResponse response);
    void respond(std::string const& path, ResponseFunction function);
    // Answers every request that no path matches (by default 404).
    void respond_to_any(ResponseFunction function);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::uint16_t m_port { 0 };
    std::string m_scheme;
    std::thread m_thread;
};

// A port on 127.0.0.1 on which nothing listens (it was free a moment ago).
std::uint16_t unused_local_port();

}
