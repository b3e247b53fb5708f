#include "src/lib/build_window.h"

#include "config/config.h"
#include "src/lib/navigation_hooks.h"
#include "src/lib/offline_page.h"

#include <cstdio>

namespace vostrel {

std::string desktop_user_agent()
{
    // The platform part names the processor the program was built for, as
    // browsers on Linux write it (uname's machine name).
#if defined(__aarch64__)
    constexpr std::string_view machine = "aarch64";
#elif defined(__x86_64__)
    constexpr std::string_view machine = "x86_64";
#elif defined(__i386__)
    constexpr std::string_view machine = "i686";
#elif defined(__arm__)
    constexpr std::string_view machine = "armv7l";
#elif defined(__riscv) && __riscv_xlen == 64
    constexpr std::string_view machine = "riscv64";
#else
#    error "unknown processor architecture: add its machine name here"
#endif
    return "Mozilla/5.0 (X11; Linux " + std::string(machine) + ") AppleWebKit/605.1.15 (KHTML, like Gecko) " + std::string(config::user_agent_token);
}

std::string javascript_string_literal(std::string_view text)
{
    std::string literal = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        case '\\':
            literal += "\\\\";
            continue;
        case '"':
            literal += "\\\"";
            continue;
        case '\n':
            literal += "\\n";
            continue;
        case '\r':
            literal += "\\r";
            continue;
        case '\t':
            literal += "\\t";
            continue;
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            literal += escape;
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8, E2 80 A9) ended a string literal in
        // JavaScript before ES2019; escaped, they are safe in any engine.
        if (byte == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            literal += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        literal += static_cast<char>(byte);
    }
    literal += '"';
    return literal;
}

std::string app_url_script(std::string_view app_url)
{
    return "window.__VOSTREL_APP_URL = " + javascript_string_literal(app_url) + ";";
}

Result<void> build_window(shell::AppHandle const& app)
{
    return build_window(app, config::app_url());
}

Result<void> build_window(shell::AppHandle const& app, std::string_view app_url)
{
    // 1. The parsed form is for the navigation hook only; the page global
    // gets the text as configured.
    auto base_url = URL::parse(app_url);
    if (!base_url)
        shell::fatal("VOSTREL_APP_URL is a URL");

    // 2. Each hook gets its own copy of the handle.
    auto navigation_app = app;
    auto new_window_app = app;

    // 3. The window with the launcher page.
    shell::WindowAttributes attributes;
    attributes.label = std::string(main_window_label);
    attributes.content = shell::AssetPath { "index.html" };
    attributes.title = "Vostrel";
    attributes.inner_size = { 1200, 800 };
    attributes.min_inner_size = shell::LogicalSize { 900, 600 };

    // 4. and 5. The page global is the only script. The opener's click
    // capture, the dialog facility's alert and confirm and the shell's print
    // replacement are left out on purpose: no page is granted their
    // commands, so with them target="_blank" links, alert, confirm and print
    // would do nothing at all; without them WebKit hands such links to the
    // new-window hook, and the shell shows alert, confirm and prompt as the
    // program's own dialogs.
    attributes.user_agent = desktop_user_agent();
    attributes.main_frame_init_scripts.push_back(app_url_script(app_url));
    // A test build's shorter limit for the launcher page's check; the
    // program users run has none and the page waits its 15 seconds.
    if (auto limit = config::launch_check_limit_ms())
        attributes.main_frame_init_scripts.push_back("window.__VOSTREL_CHECK_LIMIT_MS = " + std::to_string(*limit) + ";");

    // The application may show desktop notifications; nothing else a page
    // asks for is granted.
    attributes.notification_origins.push_back(base_url.value());

    // 6. The navigation policy.
    attributes.on_navigation = navigation_hook(std::move(navigation_app), base_url.value(), std::string(app_url));
    attributes.on_new_window = new_window_hook(std::move(new_window_app));
    // The launcher's offline notice for a page of the application that
    // could not be reached (src/lib/offline_page.h).
    attributes.on_load_failed = load_failed_hook(*base_url);

    // 7. and 8. The shell keeps the window; the program finds it again by
    // its label.
    auto window = app.create_window(std::move(attributes));
    if (!window)
        return window.release_error();
    return {};
}

}
