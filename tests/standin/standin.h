#pragma once

// A stand-in of the Vostrel hosted application: a small HTTP server on
// 127.0.0.1 with the pages the desktop program goes to ("/sign-in",
// "/dashboard", "/transactions", "/app/handoff"), and pages with links of
// every kind for the navigation tests ("/links?kind=...", see pages.h, and
// "/redirect-out?to=URL", a 302 to URL). It records every request,
// and its pages post what they saw of their environment to "/__report", so
// that a test can wait until a page has really loaded in the window and look
// at what it found there.
//
// Thread-safe: the server answers on its own threads; every accessor may be
// called from any thread while it runs.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vostrel::standin {

struct StandinOptions {
    // Port to listen on; 0 picks a free one.
    std::uint16_t port { 0 };
    // When set, "/sign-in" answers with this status (a server error page).
    std::optional<int> sign_in_status;
    // "/sign-in" answers only after this long (so that the launcher page's
    // "Opening Vostrel…" stays long enough to be seen).
    std::chrono::milliseconds sign_in_delay { 0 };
    // When true, every request is written to standard output as it comes.
    bool log_requests { false };
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query; // the raw text after "?", or empty
    std::string user_agent;
};

// What a page posted to "/__report": "page" (its path), "href",
// "app_url" (window.__VOSTREL_APP_URL as JSON, null when undefined),
// "app_url_type" (its typeof), "history_length", "user_agent",
// "inner_width" and "inner_height" (the page's viewport: the web view's size,
// divided by the zoom), "device_pixel_ratio", and "restored" (true when the
// page came back from the back-forward cache, as going back may bring it).
using Report = nlohmann::json;

class Standin {
public:
    // Binds and starts serving, or fails (port taken) with nothing.
    static std::unique_ptr<Standin> start(StandinOptions);
    ~Standin();
    Standin(Standin const&) = delete;
    Standin& operator=(Standin const&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    // Changes how "/sign-in" answers from the next request on.
    void set_sign_in_status(std::optional<int>);
    // The next request for "/dashboard" (the launcher page's last step) is
    // answered with a 302 to `path`, a path of this origin; later ones get
    // the dashboard again. For tests that start the window on a page of
    // their own.
    void redirect_dashboard_once(std::string path);

    std::vector<RecordedRequest> requests() const;
    std::vector<Report> reports() const;

    // Waits until a report satisfies `match`, and gives it; nothing when
    // `timeout` passed first.
    std::optional<Report> wait_for_report(std::function<bool(Report const&)> match, std::chrono::milliseconds timeout) const;
    // Waits until a request satisfies `match`.
    std::optional<RecordedRequest> wait_for_request(std::function<bool(RecordedRequest const&)> match, std::chrono::milliseconds timeout) const;

    // Stops serving and joins the server thread. Called by the destructor.
    void stop();

private:
    explicit Standin(StandinOptions);
    void install_routes();

    StandinOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::uint16_t m_port { 0 };

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<RecordedRequest> m_requests;
    std::optional<std::string> m_dashboard_redirect;
    std::vector<Report> m_reports;
};

}
