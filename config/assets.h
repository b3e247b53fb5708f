#pragma once

// What the build embeds into the program from the configuration record's
// `web_assets_dir` and `icon_files`. Both functions are defined in a source
// that tools/embed-assets writes when the program is built; the data lives in
// the program's constant data, so both are thread-safe and cannot fail.

#include "config/config.h"
#include "shell/assets.h"

namespace vostrel::config {

// Every file of the web assets folder, brotli-compressed, keyed by "/" and its
// path relative to that folder ("/index.html", "/icon.png").
shell::AssetTable const& asset_table();

// `default_window_icon()`, declared in config/config.h beside its size, is
// defined in the same generated source: the first PNG of `icon_files` as
// 32 x 32 RGBA pixels, rows top to bottom, 4,096 bytes.

}
