#include "tests/standin/standin.h"
#include "tests/standin/pages.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace vostrel::standin {

namespace {

constexpr char const* html = "text/html; charset=utf-8";

std::string query_of(std::string const& target)
{
    auto mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

// The socket of the connection `request` came on: the one whose ends are
// the request's (loopback, IPv4); -1 when none is open any more.
int connection_socket(httplib::Request const& request)
{
    int found = -1;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return found;
    while (auto* entry = readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (fd <= 2)
            continue;
        sockaddr_in peer {}, local {};
        socklen_t peer_size = sizeof peer, local_size = sizeof local;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 && peer.sin_family == AF_INET
            && ntohs(peer.sin_port) == request.remote_port && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0
            && ntohs(local.sin_port) == request.local_port) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

}

Standin::Standin(StandinOptions options)
    : m_options(std::move(options))
    , m_server(std::make_unique<httplib::Server>())
{
}

Standin::~Standin()
{
    stop();
}

std::unique_ptr<Standin> Standin::start(StandinOptions options)
{
    std::unique_ptr<Standin> standin(new Standin(options));
    standin->install_routes();
    // Loopback only: nothing a test does is reachable from elsewhere.
    int port = options.port == 0 ? standin->m_server->bind_to_any_port("127.0.0.1")
                                 : (standin->m_server->bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port <= 0)
        return nullptr;
    standin->m_port = static_cast<std::uint16_t>(port);
    standin->m_thread = std::thread([server = standin->m_server.get()] { server->listen_after_bind(); });
    // A stop before the server loop runs would be missed, and the loop would
    // then never end: hand the server out only once it runs.
    for (int waited = 0; !standin->m_server->is_running(); ++waited) {
        if (waited == 5000)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return standin;
}

void Standin::stop()
{
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string Standin::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void Standin::set_sign_in_status(std::optional<int> status)
{
    std::lock_guard lock(m_lock);
    m_options.sign_in_status = status;
}

void Standin::redirect_dashboard_once(std::string path)
{
    std::lock_guard lock(m_lock);
    m_dashboard_redirect = std::move(path);
}

std::vector<RecordedRequest> Standin::requests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

std::vector<Report> Standin::reports() const
{
    std::lock_guard lock(m_lock);
    return m_reports;
}

std::optional<Report> Standin::wait_for_report(std::function<bool(Report const&)> match, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_lock);
    std::optional<Report> found;
    m_changed.wait_for(lock, timeout, [&] {
        for (auto const& report : m_reports) {
            if (match(report)) {
                found = report;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<RecordedRequest> Standin::wait_for_request(std::function<bool(RecordedRequest const&)> match, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_lock);
    std::optional<RecordedRequest> found;
    m_changed.wait_for(lock, timeout, [&] {
        for (auto const& request : m_requests) {
            if (match(request)) {
                found = request;
                return true;
            }
        }
        return false;
    });
    return found;
}

void Standin::install_routes()
{
    auto& server = *m_server;
    // Stopping waits for open keep-alive connections: keep that wait short.
    server.set_keep_alive_timeout(1);
    // The server writes a response's head and its body with two send()s.
    // Without TCP_NODELAY, on a connection the client reuses (WebKit sends
    // /dashboard on the one of the /sign-in check), the body waits for the
    // ACK of the head, which the client delays by some 40 ms: a stall that
    // a browser opening a new connection never meets. And so that a client
    // gets each response in one piece, as from a server that writes it with
    // one call: the sockets are corked (accepted sockets take both options
    // from the listening one), and once the response is written (the logger
    // runs right after that, on the connection's thread) its socket is
    // uncorked, which sends what it holds at once, and corked again for the
    // connection's next response. A closed connection sends what it holds.
    server.set_tcp_nodelay(true);
    server.set_socket_options([](int fd) {
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    });
    server.set_logger([](httplib::Request const& request, httplib::Response const&) {
        int fd = connection_socket(request);
        if (fd < 0)
            return;
        int off = 0, on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
        setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    });
    // Every request is recorded before it is routed, also the ones that
    // end in "Not found".
    server.set_pre_routing_handler([this](httplib::Request const& request, httplib::Response&) {
        RecordedRequest recorded { request.method, request.path, query_of(request.target), request.get_header_value("User-Agent") };
        if (m_options.log_requests) {
            std::cout << "standin: " << recorded.method << " " << request.target << "  (" << recorded.user_agent << ")" << std::endl;
        }
        {
            std::lock_guard lock(m_lock);
            m_requests.push_back(std::move(recorded));
        }
        m_changed.notify_all();
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Get("/", [](httplib::Request const&, httplib::Response& response) {
        response.set_redirect("/dashboard");
    });
    server.Get("/sign-in", [this](httplib::Request const&, httplib::Response& response) {
        std::optional<int> status;
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(m_lock);
            status = m_options.sign_in_status;
            delay = m_options.sign_in_delay;
        }
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        if (status) {
            response.status = *status;
            response.set_content(sign_in_error_page(*status), html);
            return;
        }
        response.set_content(sign_in_page(), html);
    });
    server.Get("/dashboard", [this](httplib::Request const&, httplib::Response& response) {
        std::optional<std::string> redirect;
        {
            std::lock_guard lock(m_lock);
            redirect = std::exchange(m_dashboard_redirect, std::nullopt);
        }
        if (redirect) {
            response.set_redirect(*redirect);
            return;
        }
        response.set_content(dashboard_page(), html);
    });
    server.Get("/links", [](httplib::Request const& request, httplib::Response& response) {
        response.set_content(links_page(request.get_param_value("kind"), request.get_param_value("foreign")), html);
    });
    server.Get("/page-actions", [](httplib::Request const& request, httplib::Response& response) {
        response.set_content(page_actions_page(request.get_param_value("kind"), request.get_param_value("foreign")), html);
    });
    server.Get("/download", [](httplib::Request const& request, httplib::Response& response) {
        auto name = request.get_param_value("name");
        bool plain = !name.empty() && name.find_first_of("\"/\\\r\n") == std::string::npos;
        if (!plain)
            name = "download.txt";
        response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        // A slow server (an export made on request), or one whose answer
        // breaks off after its first bytes.
        if (request.has_param("slow"))
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        if (request.has_param("broken")) {
            response.set_content_provider(100000, "text/plain", [name](std::size_t, std::size_t, httplib::DataSink& sink) {
                auto part = download_body(name).substr(0, 8);
                sink.write(part.data(), part.size());
                return false;
            });
            return;
        }
        response.set_content(download_body(name), "text/plain");
    });
    // A server redirect to anywhere, as a sign-in or payment hand-off makes
    // one.
    server.Get("/redirect-out", [](httplib::Request const& request, httplib::Response& response) {
        response.set_redirect(request.get_param_value("to"));
    });
    server.Get("/transactions", [](httplib::Request const& request, httplib::Response& response) {
        std::string mode = request.has_param("add") ? "add" : request.has_param("search") ? "search" : "";
        response.set_content(transactions_page(mode), html);
    });
    server.Get("/app/handoff", [](httplib::Request const& request, httplib::Response& response) {
        response.set_content(handoff_page(request.get_param_value("ticket"), request.get_param_value("to")), html);
    });
    server.Get("/bridge", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(bridge_page(), html);
    });
    server.Get("/drop", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(drop_page(), html);
    });
    server.Post("/__report", [this](httplib::Request const& request, httplib::Response& response) {
        auto report = nlohmann::json::parse(request.body, nullptr, false);
        if (report.is_discarded() || !report.is_object()) {
            response.status = 400;
            return;
        }
        if (m_options.log_requests)
            std::cout << "standin: page reported " << report.dump() << std::endl;
        {
            std::lock_guard lock(m_lock);
            m_reports.push_back(std::move(report));
        }
        m_changed.notify_all();
        response.status = 204;
    });
    server.set_error_handler([](httplib::Request const&, httplib::Response& response) {
        if (response.status == 404)
            response.set_content(not_found_page(), html);
    });
}

}
