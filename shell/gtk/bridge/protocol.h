#pragma once

// The page bridge's messages between the program (the UI process) and its
// web extension in each web process (web_extension.cpp), as WebKit user
// messages. Both sides include this file; the program trusts nothing that
// comes from a web process beyond what it can check.
//
//   web process -> program, with a reply:
//     call_message   "(tss)"  document number, the calling document's URL
//                             read by the web process, the call as JSON text
//   program -> web process, the reply:
//     answer_message "(bs)"   true and the result as JSON text, or false
//                             and the text the page's promise fails with
//   program -> web process, no reply:
//     event_message  "(tts)"  document number, the page's callback number,
//                             the event as JSON text

namespace vostrel::shell::gtk::bridge_protocol {

inline constexpr char const call_message[] = "vostrel-bridge.call";
inline constexpr char const call_format[] = "(tss)";
inline constexpr char const answer_message[] = "vostrel-bridge.answer";
inline constexpr char const answer_format[] = "(bs)";
inline constexpr char const event_message[] = "vostrel-bridge.event";
inline constexpr char const event_format[] = "(tts)";

// The page policy's question to the web process (shell/gtk/page_policy.h),
// with a reply: does a frame of the page (not the main frame) have the URL
// as its address, as an element's `src` gives it? The program trusts a
// "yes" only to refuse: a web process can make its own page weaker, never
// stronger.
//     frame_target_message  "(s)"  the URL
//     reply                 "(b)"  true when a frame has it
inline constexpr char const frame_target_message[] = "vostrel-policy.frame-target";
inline constexpr char const frame_target_format[] = "(s)";
inline constexpr char const frame_target_reply_format[] = "(b)";

// The page's call API, a property of the main frame's window.
inline constexpr char const invoke_name[] = "__VOSTREL_INVOKE__";

// Where the program finds the extension: this folder beside its
// executable, holding this module and nothing else (WebKit loads every
// module in it into every web process).
inline constexpr char const extension_folder[] = "web-extensions";
inline constexpr char const extension_file[] = "libvostrel-page-bridge.so";

// Calls a page may have waiting for their answer; more are refused in the
// web process without being sent.
inline constexpr unsigned max_pending_calls = 256;
// Functions a document may keep for events.
inline constexpr unsigned max_callbacks = 256;
// The largest call the web process sends, in bytes of JSON.
inline constexpr unsigned long max_call_size = 4ul * 1024 * 1024;

}
