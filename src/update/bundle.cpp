#include "src/update/bundle.h"

#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace vostrel::update {

std::string bundle_marker_content()
{
    return std::string(config::app_id) + "\n";
}

bool is_bundle_marker_content(std::string_view text)
{
    if (!text.starts_with(config::app_id))
        return false;
    text.remove_prefix(config::app_id.size());
    return text.empty() || text == "\n" || text == "\r\n";
}

std::string missing_marker_reason()
{
    return "(no " + std::string(config::bundle_marker_file) + " naming " + std::string(config::app_id) + ")";
}

Result<void> check_bundle(std::filesystem::path const& location)
{
    auto not_a_bundle = [&](std::string const& reason) {
        return Error { ErrorKind::Config,
            "the install location " + location.string() + " is not a " + std::string(config::display_name) + " bundle " + reason };
    };
    auto marker = location / config::bundle_marker_file;
    // O_NONBLOCK: a FIFO of that name must not hold the updater up.
    int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == ELOOP)
            return not_a_bundle(missing_marker_reason());
        return not_a_bundle("(its " + std::string(config::bundle_marker_file) + " cannot be read: " + std::system_category().message(error) + ")");
    }
    std::array<char, bundle_marker_size_limit + 1> buffer {};
    struct stat status {};
    ssize_t size = -1;
    int error = 0;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        do
            size = ::read(fd, buffer.data(), buffer.size());
        while (size < 0 && errno == EINTR);
        error = errno;
    }
    ::close(fd);
    if (size < 0 && error != 0)
        return not_a_bundle("(its " + std::string(config::bundle_marker_file) + " cannot be read: " + std::system_category().message(error) + ")");
    if (size < 0 || !is_bundle_marker_content(std::string_view(buffer.data(), static_cast<std::size_t>(size))))
        return not_a_bundle(missing_marker_reason());
    return {};
}

}
