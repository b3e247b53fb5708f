#pragma once

// What a page may make happen on the desktop, and the one question behind
// it: did the user act? A page, the application's own included, is outside
// input. It may start a download or hand a link to another program (the
// browser, the mail program, ...) only when the user just acted in its
// window, as browsers decide popups; without a user action a page gets at
// most one hand-off per page load, a frame none, and a download never.
//
// This header holds the rules, free of any platform: the user's presses and
// what they are good for (`UserActions`), and the hand-offs of one page load
// (`HandOffs`). The GTK backend (shell/gtk/page_policy.h) feeds them with
// the window's input events, WebKit's user-gesture flags, its page loads and
// its downloads, and acts on their answers.
//
// Not thread-safe: each object belongs to one window, on the main thread.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace vostrel::shell {

using PolicyClock = std::chrono::steady_clock;

// How long a press (a click, a key) counts as the user's action: what a page
// starts within it is the user's doing.
inline constexpr std::chrono::milliseconds user_action_lifetime { 1000 };

// The user's presses in one window, each good for one thing a page starts
// (a hand-off, a download). A double click is two presses; twenty pages'
// worth of script after one click is still one.
class UserActions {
public:
    // Presses kept at once; older ones go first.
    static constexpr std::size_t max_kept = 16;

    void note_press(PolicyClock::time_point when);
    // Uses the oldest press that is still fresh (at most
    // `user_action_lifetime` old); false when there is none.
    bool take(PolicyClock::time_point now);
    // Whether a fresh press is there, without using it.
    bool fresh(PolicyClock::time_point now) const;
    // A new document in the window: what the user did for the old one does
    // not carry over to the new one.
    void forget();

private:
    std::deque<PolicyClock::time_point> m_presses;
};

// Which schemes go to their handler without a question.
enum class HandOffKind {
    // "http", "https", "mailto" and "tel": the default handler, at once.
    Direct,
    // Any other scheme: the user is asked first, naming the application.
    Ask,
};
HandOffKind hand_off_kind(std::string_view scheme);

// What to do with a link a page hands to the system.
enum class HandOffStep {
    // Hand it to the default handler now.
    Open,
    // Ask the user first ("Open this link with {application}?").
    Ask,
    // No user action: find out whether a frame (not the main frame) asked
    // for it, then call `HandOffs::after_frame_check`.
    CheckFrame,
    // Refused: no user action, and the page's one hand-off without one is
    // used (or under way), or the scheme is not one to open unasked.
    RefuseNotByUser,
    // Refused: a frame asked for it without a user action.
    RefuseFrame,
};

// The hand-offs of one page load of one window.
class HandOffs {
public:
    // Checks under way at once; more are refused.
    static constexpr unsigned max_checks = 8;

    // A new document in the main frame: its page may hand one link over
    // without a user action again. Checks under way belong to the old page
    // and count no more (the caller drops their answers).
    void new_page();

    // The first step for a link of `scheme`; `user_acted` when a press of
    // the user's was taken for it (or the program itself asked).
    HandOffStep first_step(std::string_view scheme, bool user_acted);
    // After a CheckFrame step: Open when the main frame asked and the
    // page's one hand-off without a user action is free (it is then used),
    // else a refusal.
    HandOffStep after_frame_check(bool from_frame);

    bool unprompted_used() const { return m_unprompted_used; }

private:
    bool m_unprompted_used { false };
    unsigned m_checks { 0 };
};

// The navigations the user started in one window (a click on a link, with
// WebKit's gesture flag and a fresh press), remembered for a while: what
// they answer with a download is the user's download, however long the
// server took to answer.
class UserNavigations {
public:
    static constexpr std::size_t max_kept = 8;
    static constexpr std::chrono::seconds lifetime { 60 };

    // `url` (and later each redirect of it, by the same call).
    void note(std::string url, PolicyClock::time_point when);
    // Forgets `url` and answers true if the user started it (within the
    // lifetime).
    bool take(std::string_view url, PolicyClock::time_point now);

private:
    struct Started {
        std::string url;
        PolicyClock::time_point when;
    };
    std::deque<Started> m_started;
};

// The file name a download is offered under, from the name its server or
// page suggests: the last part of a path (after "/" or "\"), without the
// leading dots and spaces that would hide the file or trail behind it,
// control characters as "_", at most 255 bytes (cut on a UTF-8 character's
// start); "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// The lines the refusals write on standard error (with a line feed).
std::string hand_off_refused_line(std::string_view url, HandOffStep refusal);
std::string download_refused_line(std::string_view url);

}
