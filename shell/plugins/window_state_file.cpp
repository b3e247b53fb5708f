#include "shell/plugins/window_state_file.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vostrel::shell::plugins {

namespace {

// The members of a record, in the order they are written.
enum class Member : std::uint8_t {
    Width,
    Height,
    X,
    Y,
    PrevX,
    PrevY,
    Maximized,
    Visible,
    Decorated,
    Fullscreen,
    Count,
};

constexpr std::array<std::string_view, static_cast<std::size_t>(Member::Count)> member_names {
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"
};

std::optional<Member> member_named(std::string_view name)
{
    for (std::size_t i = 0; i < member_names.size(); ++i) {
        if (member_names[i] == name)
            return static_cast<Member>(i);
    }
    return std::nullopt;
}

// Reads the file's records as the parser reports the text, without building
// a document: memory stays proportional to the records, and values of
// ignored members are only counted through. The parser itself is iterative;
// the depth limit bounds its stack of open containers.
class RecordReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    WindowRecords records;

    bool null() override { return value(Value::Other); }
    bool boolean(bool on) override
    {
        m_bool = on;
        return value(Value::Bool);
    }
    bool number_integer(number_integer_t number) override
    {
        m_signed = number;
        return value(Value::Signed);
    }
    bool number_unsigned(number_unsigned_t number) override
    {
        m_unsigned = number;
        return value(Value::Unsigned);
    }
    // Fractions, exponents and integers beyond 64 bits: never a record's
    // number.
    bool number_float(number_float_t, string_t const&) override { return value(Value::Other); }
    bool string(string_t&) override { return value(Value::Other); }
    bool binary(binary_t&) override { return value(Value::Other); }

    bool start_object(std::size_t) override
    {
        if (!enter())
            return false;
        if (m_skipping)
            return true;
        if (m_depth == 1)
            return true; // the top level: labels follow
        if (m_depth == 2) {
            m_record = {};
            m_seen = 0;
            return true;
        }
        // An object as the value of a record's member: fine for a member
        // of another name, which is skipped as a whole.
        if (m_member)
            return false;
        m_skipping = true;
        m_skip_from = m_depth;
        return true;
    }

    bool key(string_t& name) override
    {
        if (m_skipping)
            return true;
        if (m_depth == 1) {
            if (records.contains(name))
                return false; // one label twice: which record is meant?
            m_label = name;
            return true;
        }
        // m_depth == 2: a member of a record.
        m_member = member_named(name);
        if (m_member) {
            auto bit = 1u << static_cast<unsigned>(*m_member);
            if (m_seen & bit)
                return false;
            m_seen |= bit;
        }
        return true;
    }

    bool end_object() override
    {
        if (m_skipping) {
            if (m_depth == m_skip_from)
                m_skipping = false;
            --m_depth;
            return true;
        }
        if (m_depth == 2) {
            if (m_seen != (1u << static_cast<unsigned>(Member::Count)) - 1)
                return false; // a member is missing
            records.insert_or_assign(m_label, m_record);
        }
        --m_depth;
        return true;
    }

    bool start_array(std::size_t) override
    {
        if (!enter())
            return false;
        if (m_skipping)
            return true;
        // The top level and the records are objects; only a member of
        // another name may hold an array.
        if (m_depth <= 2 || m_member)
            return false;
        m_skipping = true;
        m_skip_from = m_depth;
        return true;
    }

    bool end_array() override
    {
        if (m_skipping && m_depth == m_skip_from)
            m_skipping = false;
        --m_depth;
        return true;
    }

    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) override { return false; }

private:
    enum class Value {
        Bool,
        Signed,
        Unsigned,
        Other,
    };

    bool enter()
    {
        ++m_depth;
        return m_depth <= window_state_max_depth;
    }

    // A scalar value at the current place.
    bool value(Value kind)
    {
        if (m_skipping)
            return true;
        // A scalar at the top level, or as a record.
        if (m_depth < 2)
            return false;
        if (!m_member)
            return true; // a member of another name: ignored
        switch (*m_member) {
        case Member::Width:
            return unsigned_value(kind, m_record.width);
        case Member::Height:
            return unsigned_value(kind, m_record.height);
        case Member::X:
            return signed_value(kind, m_record.x);
        case Member::Y:
            return signed_value(kind, m_record.y);
        case Member::PrevX:
            return signed_value(kind, m_record.prev_x);
        case Member::PrevY:
            return signed_value(kind, m_record.prev_y);
        case Member::Maximized:
            return bool_value(kind, m_record.maximized);
        case Member::Visible:
            return bool_value(kind, m_record.visible);
        case Member::Decorated:
            return bool_value(kind, m_record.decorated);
        case Member::Fullscreen:
            return bool_value(kind, m_record.fullscreen);
        case Member::Count:
            break;
        }
        return false;
    }

    bool unsigned_value(Value kind, std::uint32_t& into) const
    {
        // 0 to 4294967295. "-0" is an integer zero too.
        if (kind == Value::Unsigned && m_unsigned <= UINT32_MAX) {
            into = static_cast<std::uint32_t>(m_unsigned);
            return true;
        }
        if (kind == Value::Signed && m_signed == 0) {
            into = 0;
            return true;
        }
        return false;
    }

    bool signed_value(Value kind, std::int32_t& into) const
    {
        // -2147483648 to 2147483647.
        if (kind == Value::Unsigned && m_unsigned <= INT32_MAX) {
            into = static_cast<std::int32_t>(m_unsigned);
            return true;
        }
        if (kind == Value::Signed && m_signed >= INT32_MIN && m_signed <= INT32_MAX) {
            into = static_cast<std::int32_t>(m_signed);
            return true;
        }
        return false;
    }

    bool bool_value(Value kind, bool& into) const
    {
        if (kind != Value::Bool)
            return false;
        into = m_bool;
        return true;
    }

    std::size_t m_depth { 0 };
    bool m_skipping { false };
    std::size_t m_skip_from { 0 };
    std::string m_label;
    std::optional<Member> m_member;
    unsigned m_seen { 0 };
    WindowRecord m_record;
    bool m_bool { false };
    std::int64_t m_signed { 0 };
    std::uint64_t m_unsigned { 0 };
};

bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

std::optional<std::filesystem::path> absolute_from_environment(char const* variable)
{
    char const* value = std::getenv(variable);
    // Relative paths in these variables are invalid and ignored.
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> user_config_dir()
{
    if (auto config = absolute_from_environment("XDG_CONFIG_HOME"))
        return config;
    if (auto home = absolute_from_environment("HOME"))
        return *home / ".config";
    // Without $HOME, the account's home directory, as GLib finds it.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir) / ".config";
}

Error io_error(std::string what)
{
    return Error { ErrorKind::Io, what + ": " + std::strerror(errno) };
}

// Closes the descriptor and removes the temporary file unless released.
class TemporaryFile {
public:
    TemporaryFile(int fd, std::filesystem::path path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TemporaryFile(TemporaryFile&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
        , m_path(std::exchange(other.m_path, {}))
    {
    }
    TemporaryFile& operator=(TemporaryFile&&) = delete;

    int fd() const { return m_fd; }
    std::filesystem::path const& path() const { return m_path; }
    // Closing can report a late write error (on network file systems).
    bool close()
    {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }
    void keep() { m_path.clear(); }

private:
    int m_fd;
    std::filesystem::path m_path;
};

Error not_a_regular_file(std::filesystem::path const& path)
{
    return Error { ErrorKind::Io, path.string() + " is not a regular file" };
}

Result<TemporaryFile> create_temporary_beside(std::filesystem::path const& target)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
        auto candidate = target;
        candidate += std::string(".tmp") + suffix;
        // As a newly created file would be: 0666 less the umask.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0)
            return TemporaryFile(fd, candidate);
        if (errno != EEXIST)
            return io_error("cannot create " + candidate.string());
    }
    return io_error("cannot create a temporary file beside " + target.string());
}

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}

WindowRecords parse_window_state(std::string_view text)
{
    if (text.size() > window_state_max_file_size)
        return {};
    RecordReader reader;
    bool ok = false;
    try {
        // Strict: nothing but white space may follow the object. The
        // lexer refuses bytes that are not UTF-8, in strings and outside.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true, false);
    } catch (...) {
        ok = false;
    }
    if (!ok)
        return {};
    return std::move(reader.records);
}

std::string serialize_window_state(WindowRecords const& records)
{
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (auto const& [label, record] : records) {
        nlohmann::ordered_json entry;
        entry["width"] = record.width;
        entry["height"] = record.height;
        entry["x"] = record.x;
        entry["y"] = record.y;
        entry["prev_x"] = record.prev_x;
        entry["prev_y"] = record.prev_y;
        entry["maximized"] = record.maximized;
        entry["visible"] = record.visible;
        entry["decorated"] = record.decorated;
        entry["fullscreen"] = record.fullscreen;
        document[label] = std::move(entry);
    }
    // A label that is not UTF-8 (a window label is any text) is written
    // with U+FFFD in place of the bad bytes rather than failing the save.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::filesystem::path> window_state_path(std::string_view app_id, std::string_view file_name)
{
    if (!is_plain_name(app_id) || !is_plain_name(file_name))
        return std::nullopt;
    auto dir = user_config_dir();
    if (!dir)
        return std::nullopt;
    return *dir / std::string(app_id) / std::string(file_name);
}

WindowRecords read_window_state_file(std::filesystem::path const& path)
{
    // Not blocking: a FIFO (or a device) at the file's place must not hold
    // up the start; only a regular file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return {};
    }
    std::string text;
    char buffer[16384];
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        // Reading stops one chunk past the limit: such a file never
        // qualifies, whatever its length.
        if (text.size() > window_state_max_file_size) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok)
        return {};
    return parse_window_state(text);
}

bool is_regular_or_missing(std::filesystem::path const& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
        return S_ISREG(status.st_mode);
    // Nothing there, or no directory for it yet. A failure to look (no
    // permission, a loop of links) is met again, and reported, by the
    // steps that follow.
    return true;
}

Result<void> write_window_state_file(std::filesystem::path const& path, std::string_view text)
{
    // A file kept as a symbolic link (into a folder of dot files, say)
    // stays one: its target is what gets replaced.
    std::filesystem::path target = path;
    std::error_code error;
    if (std::filesystem::is_symlink(path, error)) {
        auto resolved = std::filesystem::weakly_canonical(path, error);
        if (error)
            return Error { ErrorKind::Io, "cannot follow " + path.string() + ": " + error.message() };
        target = resolved;
    }
    // Only a regular file is replaced: the rename would put a file in
    // place of a FIFO, a socket or a device (through a link, anywhere).
    if (!is_regular_or_missing(target))
        return not_a_regular_file(path);
    auto dir = target.parent_path();
    if (!dir.empty()) {
        std::filesystem::create_directories(dir, error);
        if (error)
            return Error { ErrorKind::Io, "cannot create " + dir.string() + ": " + error.message() };
    }

    auto created = create_temporary_beside(target);
    if (!created)
        return created.release_error();
    auto& temporary = created.value();
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(temporary.fd(), old.st_mode & 07777);
    if (!write_all(temporary.fd(), text))
        return io_error("cannot write " + temporary.path().string());
    if (::fsync(temporary.fd()) != 0)
        return io_error("cannot flush " + temporary.path().string());
    if (!temporary.close())
        return io_error("cannot close " + temporary.path().string());
    if (::rename(temporary.path().c_str(), target.c_str()) != 0)
        return io_error("cannot replace " + target.string());
    temporary.keep();
    // The rename itself reaches the disk with the directory.
    if (!dir.empty()) {
        int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd >= 0) {
            ::fsync(dir_fd);
            ::close(dir_fd);
        }
    }
    return {};
}

}
