#include "tests/support/minisign_tool.h"

#include "base/encoding/base64.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace vostrel::test {

namespace fs = std::filesystem;

CommandResult run_command(std::vector<std::string> const& argv)
{
    CommandResult result;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    std::vector<char*> arguments;
    for (auto const& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        return result;
    }
    char buffer[4096];
    while (true) {
        auto size = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(size));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

MinisignKey::MinisignKey(fs::path const& directory, std::string const& name)
    : m_public_key_file(directory / (name + ".pub"))
    , m_secret_key_file(directory / (name + ".key"))
{
    auto result = run_command({ "minisign", "-G", "-W", "-f", "-p", m_public_key_file.string(), "-s", m_secret_key_file.string() });
    if (result.status != 0) {
        std::fprintf(stderr, "minisign -G failed: %s\n", result.output.c_str());
        std::abort();
    }
}

std::string MinisignKey::public_key_text() const
{
    return read_file(m_public_key_file);
}

std::string MinisignKey::public_key_base64() const
{
    return encoding::encode_base64(public_key_text());
}

std::string MinisignKey::sign(fs::path const& file, SignatureFormat format, std::optional<std::string> const& trusted_comment) const
{
    auto signature_file = fs::path(file.string() + ".minisig");
    std::vector<std::string> argv { "minisign", "-S", "-s", m_secret_key_file.string(), "-m", file.string(), "-x", signature_file.string() };
    if (format == SignatureFormat::Legacy)
        argv.emplace_back("-l");
    if (trusted_comment) {
        argv.emplace_back("-t");
        argv.push_back(*trusted_comment);
    }
    auto result = run_command(argv);
    if (result.status != 0) {
        std::fprintf(stderr, "minisign -S failed: %s\n", result.output.c_str());
        std::abort();
    }
    auto text = read_file(signature_file);
    fs::remove(signature_file);
    return text;
}

std::string MinisignKey::sign_base64(fs::path const& file, SignatureFormat format, std::optional<std::string> const& trusted_comment) const
{
    return encoding::encode_base64(sign(file, format, trusted_comment));
}

}
