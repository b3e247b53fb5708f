#include "tests/support/https_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vostrel::test {

namespace {

[[noreturn]] void fail(std::string const& what)
{
    std::fprintf(stderr, "test support: %s\n", what.c_str());
    std::abort();
}

void run(std::string const& command)
{
    if (std::system(command.c_str()) != 0)
        fail("command failed: " + command);
}

std::filesystem::path make_temporary_directory(std::string const& prefix)
{
    auto pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        fail("mkdtemp failed");
    return pattern;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

}

TestCertificates::TestCertificates(std::string const& subject_alt_names)
    : m_directory(make_temporary_directory("vostrel-test-ca-"))
{
    auto dir = m_directory.string();
    {
        std::ofstream ext(m_directory / "server.ext");
        ext << "basicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName="
            << subject_alt_names << "\n";
    }
    // P-256 keys keep this fast; the authority is valid for a few days only.
    std::string const key_options = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("cd '" + dir + "' && openssl req -x509 -new" + key_options
        + " -keyout ca.key -out ca.pem -days 3 -subj '/CN=Vostrel Test CA'"
          " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null");
    run("cd '" + dir + "' && openssl req -new" + key_options
        + " -keyout server.key -out server.csr -subj '/CN=Vostrel test server' 2>/dev/null");
    run("cd '" + dir + "' && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 0x"
        + std::to_string(1000 + ::getpid()) + " -out server.pem -days 3 -extfile server.ext 2>/dev/null");
}

TestCertificates::~TestCertificates()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
}

TestCertificates const& TestCertificates::shared()
{
    static TestCertificates certificates;
    return certificates;
}

http::ClientHook TestCertificates::trust_hook() const
{
    return [ca = ca_file().string()](http::ClientOptions& options) { options.set_ca_file(ca); };
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (auto const& header : headers) {
        if (equals_ignoring_ascii_case(header.name, name))
            return header.value;
    }
    return std::nullopt;
}

struct HttpsServer::Impl {
    std::unique_ptr<httplib::Server> server;
    mutable std::mutex lock;
    std::map<std::string, ResponseFunction> routes;
    ResponseFunction fallback;
    std::vector<RecordedRequest> requests;
    std::atomic<bool> stopping { false };

    void handle(httplib::Request const& request, httplib::Response& response)
    {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        recorded.target = request.target;
        for (auto const& [key, value] : request.params)
            recorded.query.emplace(key, value);
        for (auto const& [name, value] : request.headers)
            recorded.headers.push_back({ name, value });

        ResponseFunction function;
        {
            std::lock_guard guard(lock);
            requests.push_back(recorded);
            if (auto route = routes.find(request.path); route != routes.end())
                function = route->second;
            else
                function = fallback;
        }
        ScriptedResponse scripted = function ? function(recorded) : ScriptedResponse::status_only(404);

        response.status = scripted.status;
        for (auto const& header : scripted.headers)
            response.set_header(header.name.c_str(), header.value);
        if (scripted.endless_chunk) {
            response.set_chunked_content_provider(scripted.content_type,
                [this, chunk = *scripted.endless_chunk](std::size_t, httplib::DataSink& sink) {
                    if (stopping)
                        return false;
                    return sink.write(chunk.data(), chunk.size());
                });
        } else if (!scripted.body.empty()) {
            response.set_content(scripted.body, scripted.content_type.c_str());
        }
    }
};

HttpsServer::HttpsServer(Transport transport, TestCertificates const& certificates)
    : m_impl(std::make_unique<Impl>())
{
    if (transport == Transport::Tls) {
        m_impl->server = std::make_unique<httplib::SSLServer>(
            certificates.server_certificate().c_str(), certificates.server_key().c_str());
        m_scheme = "https";
    } else {
        m_impl->server = std::make_unique<httplib::Server>();
        m_scheme = "http";
    }
    if (!m_impl->server->is_valid())
        fail("the test server could not be set up");
    m_impl->server->set_pre_routing_handler([impl = m_impl.get()](httplib::Request const& request, httplib::Response& response) {
        impl->handle(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    int port = m_impl->server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        fail("the test server could not bind to 127.0.0.1");
    m_port = static_cast<std::uint16_t>(port);
    // The socket already listens; connections made before the thread runs wait.
    m_thread = std::thread([server = m_impl->server.get()] { server->listen_after_bind(); });
    // stop() does nothing before the loop runs, so wait for it: a server
    // stopped right after it was made must not keep its thread alive.
    while (!m_impl->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsServer::~HttpsServer()
{
    m_impl->stopping = true;
    m_impl->server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string HttpsServer::origin() const
{
    return m_scheme + "://127.0.0.1:" + std::to_string(m_port);
}

std::string HttpsServer::url(std::string_view path) const
{
    return origin() + std::string(path);
}

void HttpsServer::respond(std::string const& path, ScriptedResponse response)
{
    respond(path, [response = std::move(response)](RecordedRequest const&) { return response; });
}

void HttpsServer::respond(std::string const& path, ResponseFunction function)
{
    std::lock_guard guard(m_impl->lock);
    m_impl->routes[path] = std::move(function);
}

void HttpsServer::respond_to_any(ResponseFunction function)
{
    std::lock_guard guard(m_impl->lock);
    m_impl->fallback = std::move(function);
}

std::vector<RecordedRequest> HttpsServer::requests() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->requests;
}

std::size_t HttpsServer::request_count() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->requests.size();
}

std::uint16_t unused_local_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        fail("socket failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        fail("could not find a free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}
