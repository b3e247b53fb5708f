#pragma once

// The window-state file: its place, its format and how it is written.
//
//   $XDG_CONFIG_HOME/<app_id>/.window-state.json  (default ~/.config/...)
//
// One JSON object; each member's name is a window label and its value that
// window's record, an object with exactly the ten members of WindowRecord
// (written in the order below; members of other names are ignored when
// reading). Earlier versions of the program wrote and read this format, so
// it never changes.
//
// Everything here is pure or touches only the file system; safe from any
// thread.

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel::shell::plugins {

// What is recorded of one window. Sizes and positions are in physical
// (device) pixels; the position is the window frame's outer top-left corner.
struct WindowRecord {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    // Where the window was before the last recorded move.
    std::int32_t prev_x { 0 };
    std::int32_t prev_y { 0 };
    bool maximized { false };
    bool visible { true };
    bool decorated { true };
    bool fullscreen { false };

    bool operator==(WindowRecord const&) const = default;
    // A record equal to the default one counts as no saved state.
    bool is_default() const { return *this == WindowRecord {}; }
};

using WindowRecords = std::map<std::string, WindowRecord, std::less<>>;

// Limits of the reader: a larger file, or one nested deeper (in the values
// of ignored members), counts as holding no records. A real file holds a
// few hundred bytes per window.
inline constexpr std::size_t window_state_max_file_size = 1024 * 1024;
inline constexpr std::size_t window_state_max_depth = 64;

// The records in `text`. Text that is not UTF-8, not JSON, not one object
// of records, longer or deeper than the limits, or that holds any record
// without all ten members with values of the right type and range (or a
// member or label twice) gives no records at all. Never throws.
WindowRecords parse_window_state(std::string_view text);

// The file's text: pretty-printed with two spaces per level, each record's
// members in the order of WindowRecord, labels in sorted order, no line
// break after the closing brace; "{}" without records.
std::string serialize_window_state(WindowRecords const&);

// The file's place: the user's configuration directory by the XDG base
// directory rules ($XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config, else the home directory of the user's account entry),
// then `app_id`, then `file_name`. Nothing when no home can be found, or
// when `app_id` or `file_name` is empty or not a plain name.
std::optional<std::filesystem::path> window_state_path(std::string_view app_id, std::string_view file_name);

// The records of the file at `path`: none when it is missing, is not a
// regular file (a FIFO is not waited on), cannot be read, or does not
// qualify (see parse_window_state).
WindowRecords read_window_state_file(std::filesystem::path const& path);

// Whether a save may go to `path`: nothing is there, or a regular file is
// (through symbolic links). A FIFO, a socket, a device or a directory is
// never replaced.
bool is_regular_or_missing(std::filesystem::path const& path);

// Replaces the file at `path` with `text` so that a crash or a full disk
// never leaves it half-written: the missing directories are made, the text
// goes to a new file in the same directory, which is flushed to disk and
// then renamed over the old one (through a symbolic link, the link's target
// is replaced). The new file keeps the old one's permission bits. On
// failure the old file is left as it was and no temporary file remains.
// Something other than a regular file at the place (see
// is_regular_or_missing) is left alone: the error is "{path} is not a
// regular file".
Result<void> write_window_state_file(std::filesystem::path const& path, std::string_view text);

}
