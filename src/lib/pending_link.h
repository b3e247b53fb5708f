#pragma once

// PendingLink: managed state holding at most one deep link that arrived
// before the main window existed. Registered empty at start-up; the link
// routing parks a link here, the setup step takes it out once, right after
// building the main window. Thread-safe: its own lock is held only for the
// store or the take.

#include "base/url/url.h"

#include <mutex>
#include <optional>
#include <utility>

namespace vostrel {

class PendingLink {
public:
    // Stores `link`, replacing and discarding any link held before.
    void park(URL link)
    {
        std::lock_guard lock(m_mutex);
        m_link = std::move(link);
    }

    // Takes the held link out, leaving nothing held.
    std::optional<URL> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_link, std::nullopt);
    }

private:
    std::mutex m_mutex;
    std::optional<URL> m_link;
};

}
