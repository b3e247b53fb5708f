#include "tests/e2e/vnc_display.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vostrel::e2e {

namespace {

// The RFB protocol (RFC 6143), as little of it as a layout change needs.
class RfbClient {
public:
    explicit RfbClient(std::filesystem::path const& socket_path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            m_problem = "cannot connect to " + socket_path.string() + ": " + std::strerror(errno);
    }
    ~RfbClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    std::string const& problem() const { return m_problem; }

    // 7.1 Handshake (version 3.8, security type None), 7.3 initialisation.
    bool start()
    {
        std::string version;
        if (!receive(12, version) || !version.starts_with("RFB 003."))
            return fail("no RFB greeting");
        if (!send("RFB 003.008\n"))
            return false;
        std::string count, types;
        if (!receive(1, count) || count[0] == 0 || !receive(static_cast<unsigned char>(count[0]), types))
            return fail("no security types");
        if (types.find('\x01') == std::string::npos)
            return fail("the server asks for a password");
        std::string result;
        if (!send(std::string(1, '\x01')) || !receive(4, result) || result != std::string(4, '\0'))
            return fail("security handshake failed");
        // ClientInit: shared.
        std::string init;
        if (!send(std::string(1, '\x01')) || !receive(24, init))
            return fail("no ServerInit");
        std::uint32_t name_length = 0;
        std::memcpy(&name_length, init.data() + 20, 4);
        std::string name;
        if (!receive(ntohl(name_length), name))
            return fail("no desktop name");
        // SetEncodings: the ExtendedDesktopSize pseudo-encoding (-308).
        std::string encodings { '\x02', '\0' };
        put16(encodings, 1);
        put32(encodings, static_cast<std::uint32_t>(-308));
        return send(encodings);
    }

    // SetDesktopSize, message 251 of the ExtendedDesktopSize extension
    // (rfbproto, the RFB protocol's community edition): the screen and
    // its screens.
    bool set_layout(std::vector<Box> const& screens)
    {
        int width = 0, height = 0;
        for (auto const& box : screens) {
            width = std::max(width, box.x + box.width);
            height = std::max(height, box.y + box.height);
        }
        std::string message { static_cast<char>(251), '\0' };
        put16(message, static_cast<std::uint16_t>(width));
        put16(message, static_cast<std::uint16_t>(height));
        message += static_cast<char>(screens.size());
        message += '\0';
        std::uint32_t id = 1;
        for (auto const& box : screens) {
            put32(message, id++);
            put16(message, static_cast<std::uint16_t>(box.x));
            put16(message, static_cast<std::uint16_t>(box.y));
            put16(message, static_cast<std::uint16_t>(box.width));
            put16(message, static_cast<std::uint16_t>(box.height));
            put32(message, 0);
        }
        return send(message);
    }

private:
    static void put16(std::string& to, std::uint16_t value)
    {
        to += static_cast<char>(value >> 8);
        to += static_cast<char>(value & 0xff);
    }
    static void put32(std::string& to, std::uint32_t value)
    {
        put16(to, static_cast<std::uint16_t>(value >> 16));
        put16(to, static_cast<std::uint16_t>(value & 0xffff));
    }
    bool fail(std::string why)
    {
        if (m_problem.empty())
            m_problem = std::move(why);
        return false;
    }
    bool send(std::string const& bytes)
    {
        if (m_fd < 0)
            return false;
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return fail(std::string("send failed: ") + std::strerror(errno));
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool receive(std::size_t size, std::string& into)
    {
        into.clear();
        while (into.size() < size) {
            pollfd waiting { m_fd, POLLIN, 0 };
            if (m_fd < 0 || ::poll(&waiting, 1, 5000) <= 0)
                return fail("the VNC server did not answer");
            char buffer[256];
            ssize_t n = ::recv(m_fd, buffer, std::min(sizeof buffer, size - into.size()), 0);
            if (n <= 0)
                return fail("the VNC server closed the connection");
            into.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    int m_fd { -1 };
    std::string m_problem;
};

bool window_manager_up(std::string const& display)
{
    auto check = run_command({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }, { { "DISPLAY", display } });
    return check.status == 0 && check.output.find("window id") != std::string::npos;
}

}

VncDisplay::VncDisplay(std::filesystem::path work_dir, int width, int height)
    : m_socket(work_dir / "vnc.socket")
{
    std::filesystem::create_directories(work_dir);
    int pipe_fds[2];
    if (pipe2(pipe_fds, 0) != 0) {
        m_problem = "pipe failed";
        return;
    }
    fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
    // The descriptor Xvnc writes its display number to stays open across
    // exec; the harness's children keep only their standard streams.
    std::string geometry = std::to_string(width) + "x" + std::to_string(height);
    int number_fd = pipe_fds[1];
    m_server = std::make_unique<Process>(
        std::vector<std::string> { "sh", "-c", "exec Xvnc -displayfd 3 -geometry " + geometry + " -depth 24 -SecurityTypes None -rfbport -1 -rfbunixpath \""
                + m_socket.string() + "\" -nolisten tcp -noreset 3>&" + std::to_string(number_fd) },
        std::map<std::string, std::string> {}, work_dir / "xvnc.log");
    close(pipe_fds[1]);
    std::string number;
    pollfd waiting { pipe_fds[0], POLLIN, 0 };
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&waiting, 1, 200) > 0) {
            char c = 0;
            if (read(pipe_fds[0], &c, 1) <= 0 || c == '\n')
                break;
            number += c;
        }
    }
    close(pipe_fds[0]);
    if (number.empty()) {
        m_problem = "Xvnc gave no display number: " + m_server->log_text();
        return;
    }
    m_name = ":" + number;
    m_window_manager = std::make_unique<Process>(std::vector<std::string> { "openbox", "--sm-disable" },
        std::map<std::string, std::string> { { "DISPLAY", m_name } }, work_dir / "openbox.log");
    for (int i = 0; i < 100; ++i) {
        if (window_manager_up(m_name)) {
            m_ready = true;
            return;
        }
        std::this_thread::sleep_for(100ms);
    }
    m_problem = "openbox did not start: " + m_window_manager->log_text();
}

VncDisplay::~VncDisplay()
{
    m_window_manager.reset();
    m_server.reset();
}

bool VncDisplay::set_monitors(std::vector<Box> const& wanted)
{
    RfbClient client(m_socket);
    if (!client.start() || !client.set_layout(wanted)) {
        m_problem = "VNC layout change failed: " + client.problem();
        return false;
    }
    for (int i = 0; i < 100; ++i) {
        auto now = monitors();
        bool same = now.size() == wanted.size();
        for (std::size_t k = 0; same && k < now.size(); ++k)
            same = now[k].x == wanted[k].x && now[k].y == wanted[k].y && now[k].width == wanted[k].width && now[k].height == wanted[k].height;
        if (same)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    m_problem = "RandR never showed the layout: "
        + run_command({ "xrandr", "--listmonitors" }, { { "DISPLAY", m_name } }).output;
    return false;
}

std::vector<Box> VncDisplay::monitors() const
{
    // " 0: +VNC-0 1600/423x1000/265+0+0  VNC-0"
    auto listed = run_command({ "xrandr", "--listmonitors" }, { { "DISPLAY", m_name } });
    std::vector<Box> boxes;
    std::istringstream lines(listed.output);
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(": ");
        if (colon == std::string::npos || line.starts_with("Monitors"))
            continue;
        std::istringstream fields(line.substr(colon + 2));
        std::string name, geometry;
        fields >> name >> geometry;
        Box box;
        if (std::sscanf(geometry.c_str(), "%d/%*dx%d/%*d+%d+%d", &box.width, &box.height, &box.x, &box.y) == 4)
            boxes.push_back(box);
    }
    std::sort(boxes.begin(), boxes.end(), [](Box const& a, Box const& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return boxes;
}

}
