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
