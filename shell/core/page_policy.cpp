#include "shell/page_policy.h"

namespace vostrel::shell {

void UserActions::note_press(PolicyClock::time_point when)
{
    if (m_presses.size() == max_kept)
        m_presses.pop_front();
    m_presses.push_back(when);
}

bool UserActions::take(PolicyClock::time_point now)
{
    while (!m_presses.empty()) {
        auto press = m_presses.front();
        m_presses.pop_front();
        // A press from the future (a clock that went back) is no press.
        if (press <= now && now - press <= user_action_lifetime)
            return true;
    }
    return false;
}

bool UserActions::fresh(PolicyClock::time_point now) const
{
    for (auto press : m_presses) {
        if (press <= now && now - press <= user_action_lifetime)
            return true;
    }
    return false;
}

void UserActions::forget()
{
    m_presses.clear();
}

HandOffKind hand_off_kind(std::string_view scheme)
{
    // Schemes as the URL parser gives them: lower case.
    for (std::string_view direct : { "http", "https", "mailto", "tel" }) {
        if (scheme == direct)
            return HandOffKind::Direct;
    }
    return HandOffKind::Ask;
}

void HandOffs::new_page()
{
    m_unprompted_used = false;
    m_checks = 0;
}

HandOffStep HandOffs::first_step(std::string_view scheme, bool user_acted)
{
    bool direct = hand_off_kind(scheme) == HandOffKind::Direct;
    if (user_acted)
        return direct ? HandOffStep::Open : HandOffStep::Ask;
    // Without the user, nothing is asked: a page must not be able to put
    // questions on the screen by itself.
    if (!direct || m_unprompted_used || m_checks >= max_checks)
        return HandOffStep::RefuseNotByUser;
    ++m_checks;
    return HandOffStep::CheckFrame;
}

HandOffStep HandOffs::after_frame_check(bool from_frame)
{
    if (m_checks > 0)
        --m_checks;
    if (from_frame)
        return HandOffStep::RefuseFrame;
    if (m_unprompted_used)
        return HandOffStep::RefuseNotByUser;
    m_unprompted_used = true;
    return HandOffStep::Open;
}

void UserNavigations::note(std::string url, PolicyClock::time_point when)
{
    if (m_started.size() == max_kept)
        m_started.pop_front();
    m_started.push_back({ std::move(url), when });
}

bool UserNavigations::take(std::string_view url, PolicyClock::time_point now)
{
    for (auto it = m_started.begin(); it != m_started.end(); ++it) {
        if (it->url != url)
            continue;
        bool recent = it->when <= now && now - it->when <= lifetime;
        m_started.erase(it);
        return recent;
    }
    return false;
}

std::string download_file_name(std::string_view suggested)
{
    auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    while (!suggested.empty() && (suggested.front() == '.' || suggested.front() == ' '))
        suggested.remove_prefix(1);
    while (!suggested.empty() && (suggested.back() == ' ' || suggested.back() == '.'))
        suggested.remove_suffix(1);
    std::string name;
    for (char c : suggested) {
        auto byte = static_cast<unsigned char>(c);
        name += (byte < 0x20 || byte == 0x7f) ? '_' : c;
    }
    constexpr std::size_t longest = 255;
    if (name.size() > longest) {
        std::size_t end = longest;
        // Not inside a character: back to the start of the one cut.
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80)
            --end;
        name.resize(end);
    }
    return name.empty() ? std::string("download") : name;
}

std::string hand_off_refused_line(std::string_view url, HandOffStep refusal)
{
    if (refusal == HandOffStep::RefuseFrame)
        return "link refused: " + std::string(url) + " was opened by a frame, not by the user\n";
    return "link refused: " + std::string(url) + " was not opened by the user\n";
}

std::string download_refused_line(std::string_view url)
{
    return "download refused: " + std::string(url) + " was not started by the user\n";
}

}
