#pragma once

// What travels between a page and the bridge through a backend: the page's
// call messages, their answers, and the events the bridge sends to a page.
// The backend carries them; the bridge (shell/bridge/bridge.h) reads and
// answers them. Nothing here trusts the page.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vostrel::shell {

// One call of `window.__VOSTREL_INVOKE__(command, args)`, as the backend
// received it from the page's process.
struct PageMessage {
    // The document that made the call, as the page's process numbers its
    // documents (a new number for every document of the main frame).
    std::uint64_t document { 0 };
    // The URL of that document at the moment of the call, read by the
    // page's process itself, never taken from the page's script.
    std::string origin;
    // The call as JSON text: {"command": ..., "args": ..., "callback": ...}.
    // Untrusted: read it with read_page_message (shell/bridge/message.h).
    std::string text;
};

// The answer to one call: the call's result as JSON text, or the text the
// page's promise fails with.
struct PageAnswer {
    bool ok { false };
    std::string text;

    static PageAnswer value(std::string json) { return { true, std::move(json) }; }
    static PageAnswer error(std::string message) { return { false, std::move(message) }; }
    bool operator==(PageAnswer const&) const = default;
};

// Where the answer to one call goes. Copies share the one answer: the first
// `answer` sends it and later ones do nothing; when the last copy goes
// without an answer, the page hears "the call was dropped", so that no
// promise waits for ever. Thread-safe; the backend's `send` may be called on
// any thread (the GTK backend hands it to the main thread).
class PageReply {
public:
    using Send = std::function<void(PageAnswer)>;

    PageReply() = default;
    explicit PageReply(Send send)
        : m_state(std::make_shared<State>(std::move(send)))
    {
    }

    void answer(PageAnswer answer) const
    {
        if (m_state)
            m_state->send_once(std::move(answer));
    }

private:
    class State {
    public:
        explicit State(Send send)
            : m_send(std::move(send))
        {
        }
        ~State()
        {
            if (m_send)
                m_send(PageAnswer::error("the call was dropped"));
        }
        void send_once(PageAnswer answer)
        {
            Send send;
            {
                std::lock_guard lock(m_lock);
                send = std::move(m_send);
                m_send = nullptr;
            }
            if (send)
                send(std::move(answer));
        }

    private:
        std::mutex m_lock;
        Send m_send;
    };
    std::shared_ptr<State> m_state;
};

// An event for a listener a page registered: the listener's document and
// the callback number its page process gave it, and the event as JSON text
// ({"event": ..., "id": ..., "payload": ...}).
struct PageEvent {
    std::uint64_t document { 0 };
    std::uint64_t callback { 0 };
    std::string json;
    bool operator==(PageEvent const&) const = default;
};

}
