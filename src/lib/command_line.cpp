#include "src/lib/command_line.h"

#include "config/config.h"

namespace vostrel {

namespace {

bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The options GTK reads from the command line that a user may need: the X
// display. The others (debugging flags, --class, --name) are refused with
// every unknown option.
constexpr std::string_view display_option = "--display";

}

bool asks_for_version(int argc, char const* const* argv)
{
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--")
            return false;
        if (argument == "--version")
            return true;
    }
    return false;
}

std::string version_line()
{
    return std::string(config::display_name) + " " + std::string(config::version);
}

std::string usage_text()
{
    std::string const program(config::package_name);
    return "Usage: " + program + " [OPTION...] [vostrel-desktop:LINK...]\n"
        "\n"
        "Opens " + std::string(config::display_name) + ". A vostrel-desktop: link opens the page it names\n"
        "(vostrel-desktop://return: the dashboard; vostrel-desktop://auth?ticket=T:\n"
        "the sign-in hand-off); while the program runs, a launch with links hands\n"
        "them to its window and ends.\n"
        "\n"
        "Options:\n"
        "  -h, --help           print this help and exit\n"
        "  --version            print the version and exit\n"
        "  --display=DISPLAY    the X display to open\n"
        "  --                   every argument after it is a link\n";
}

bool is_link_argument(std::string_view argument)
{
    // A scheme: an ASCII letter, then letters, digits, "+", "-" or ".",
    // ended by ":".
    auto colon = argument.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(argument[0]))
        return false;
    for (char c : argument.substr(1, colon - 1)) {
        if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    for (std::size_t i = colon + 1; i < argument.size(); ++i) {
        auto c = static_cast<unsigned char>(argument[i]);
        if (c <= 0x20 || c == 0x7f)
            return false;
        if (c == '%' && (i + 2 >= argument.size() || !is_hex_digit(argument[i + 1]) || !is_hex_digit(argument[i + 2])))
            return false;
    }
    return true;
}

CommandLine parse_command_line(int argc, char const* const* argv)
{
    CommandLine result;
    if (argc > 0 && argv && argv[0])
        result.arguments.emplace_back(argv[0]);
    auto refuse = [&](std::string line) {
        result.errors += line + "\n" + usage_text();
        result.exit_status = 2;
        return result;
    };
    bool options_ended = false;
    std::vector<std::string> links;
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        std::string_view argument = argv[i];
        if (!options_ended && argument.size() > 1 && argument.front() == '-') {
            if (argument == "--") {
                options_ended = true;
            } else if (argument == "--help" || argument == "-h") {
                result.output = usage_text();
                result.exit_status = 0;
                return result;
            } else if (argument == "--version") {
                result.output = version_line() + "\n";
                result.exit_status = 0;
                return result;
            } else if (argument == display_option) {
                if (i + 1 >= argc || !argv[i + 1])
                    return refuse("Option " + std::string(display_option) + " needs a value");
                result.arguments.emplace_back(argument);
                result.arguments.emplace_back(argv[++i]);
            } else if (argument.starts_with(std::string(display_option) + "=")) {
                result.arguments.emplace_back(argument);
            } else {
                return refuse("Unknown option " + std::string(argument));
            }
            continue;
        }
        if (!is_link_argument(argument)) {
            result.errors += "ignoring " + std::string(argument) + ": not a URL\n";
            continue;
        }
        links.emplace_back(argument);
    }
    // No link starts with "-" (a URL starts with its scheme's letter), so
    // nothing after us reads one as an option.
    for (auto& link : links)
        result.arguments.push_back(std::move(link));
    return result;
}

}
