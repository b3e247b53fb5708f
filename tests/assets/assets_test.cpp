/*
 * Tests the asset table embedded in the program and the rules by which serve_asset turns a request
 * path into a response. The first tests compare the embedded entries with the files under dist and
 * inspect the icons and the launcher page. The parameterised tests then send paths to serve_asset,
 * first against the embedded table and then against a small table built in the OwnTable fixture,
 * which adds damaged streams and further names. Run them from the source root or set
 * VOSTREL_SOURCE_DIR, as the dist files are read from disk.
 */
#include "config/assets.h"
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vostrel::shell::AssetEntry;
using vostrel::shell::AssetTable;
using vostrel::shell::serve_asset;

// A file that cannot be opened yields an empty string and no error here, so the mistake shows up
// as a failed comparison in the calling test. Binary mode keeps line endings as they are on disk.
std::string source_file(std::string const& relative)
{
    auto const* root = std::getenv("VOSTREL_SOURCE_DIR");
    std::ifstream in(std::filesystem::path(root ? root : ".") / relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// An absent page becomes an empty string, so the test fails on its expectations instead of reading
// an empty optional.
std::string launcher_page()
{
    return vostrel::config::asset_table().get("/index.html").value_or("");
}

// HTTP header names ignore case, hence the comparison by tolower. The four-iterator std::equal
// also treats names of different length as unequal, and the casts matter because tolower is
// undefined for negative char values.
bool has_header(vostrel::shell::AssetResponse const& response, std::string_view name)
{
    return std::any_of(response.headers.begin(), response.headers.end(), [&](auto const& header) {
        return std::equal(header.first.begin(), header.first.end(), name.begin(), name.end(),
            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
    });
}

// --- The table the build embeds ----------------------------------------------

TEST(EmbeddedAssets, HoldsExactlyTheFilesOfDistDecompressingToTheirBytes)
{
    auto entries = vostrel::config::asset_table().entries();
    // Stops the test on a wrong count, since the next lines index both entries. A file added to
    // the embedded table needs its key added here.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "/icon.png");
    EXPECT_EQ(entries[1].key, "/index.html");
    for (auto const& entry : entries) {
        SCOPED_TRACE(std::string(entry.key));
        auto bytes = vostrel::config::asset_table().get(entry.key);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, source_file("dist" + std::string(entry.key)));
        // Holds only while brotli makes each file smaller; an embedded file that did not shrink
        // would fail here.
        EXPECT_LT(entry.brotli.size(), bytes->size()) << "stored compressed";
    }
}

TEST(EmbeddedAssets, IconIsAnOpaque128PixelRgbaPng)
{
    auto png = vostrel::config::asset_table().get("/icon.png").value_or("");
    // 33 bytes are the 8-byte PNG signature plus a whole IHDR chunk: 4 length, 4 type, 13 data and
    // 4 checksum bytes. That keeps every fixed offset below within the string.
    ASSERT_GE(png.size(), 33u);
    // Reads a big-endian number, as PNG stores them: 00 00 00 80 gives 128. The cast through
    // unsigned char is needed because a signed char of 0x80 would extend its sign into the upper
    // bits.
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24
            | static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16
            | static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8
            | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The chunk type follows the 8-byte signature and the 4-byte chunk length. The IHDR data
    // starts at 16 with the width, then height at 20, bit depth at 24 and colour type at 25.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(u32(16), 128u) << "width";
    EXPECT_EQ(u32(20), 128u) << "height";
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
    // No tRNS chunk: with colour type 6 the alpha channel is the only source
    // of transparency, and the rendering script writes it fully opaque.
    EXPECT_EQ(png.find("tRNS"), std::string::npos);
}

TEST(EmbeddedAssets, DefaultWindowIconIs32By32RgbaOnTheGreyGround)
{
    auto icon = vostrel::config::default_window_icon();
    // 32 × 32 pixels of 4 bytes. The size is asserted so that the pixel lookups below stay in
    // range.
    ASSERT_EQ(icon.size(), 4096u);
    ASSERT_EQ(vostrel::config::default_window_icon_width * vostrel::config::default_window_icon_height * 4, icon.size());
    auto pixel = [&](std::size_t x, std::size_t y) {
        // Rows are stored one after another, so pixel (9, 9) starts at (9 × 32 + 9) × 4 = 1188.
        auto at = (y * 32 + x) * 4;
        return std::vector<int> { icon[at], icon[at + 1], icon[at + 2], icon[at + 3] };
    };
    std::vector<int> const grey { 245, 245, 245, 255 };
    EXPECT_EQ(pixel(0, 0), grey);
    EXPECT_EQ(pixel(31, 0), grey);
    EXPECT_EQ(pixel(0, 31), grey);
    EXPECT_EQ(pixel(31, 31), grey);
    // Starts at the first alpha byte and steps a whole pixel. The assertion ends the test at the
    // first bad pixel instead of printing up to 1024 failures.
    for (std::size_t i = 3; i < icon.size(); i += 4)
        ASSERT_EQ(icon[i], 255) << "pixel " << i / 4 << " is not opaque";
    // The mark: the V's upper arms are violet, the gap between them is
    // ground. Rows run top to bottom, so a flipped icon fails here.
    auto arm = pixel(9, 9);
    // The ground has 245 in every channel, so the low red value is what tells the arm from it; the
    // blue bound alone would accept the ground too.
    EXPECT_LT(arm[0], 150);
    EXPECT_GT(arm[2], 180);
    EXPECT_EQ(pixel(16, 9), grey);
    EXPECT_EQ(pixel(16, 28), grey) << "the V's point sits above the bottom row";
}

// --- The launcher page --------------------------------------------------------

TEST(LauncherPage, IsTheDocumentWithItsTextsColoursAndScript)
{
    auto page = launcher_page();
    // The page as embedded (with the check's limit and the retry of a
    // failed page beside the base's behaviour).
    EXPECT_EQ(page.size(), 3110u);
    // Each piece as it must appear, in the order the page shows it.
    std::vector<std::string_view> const in_order {
        "<html lang=\"en\">",
        "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<title>Vostrel</title>",
        "<main>",
        "<img src=\"icon.png\" alt=\"\" width=\"56\" height=\"56\">",
        "<p id=\"wait\" role=\"status\">Opening Vostrel\u2026</p>",
        "id=\"offline\" hidden>",
        "<h1>You\u2019re offline</h1>",
        "<p>Vostrel needs the internet to open. Check your connection and try again.</p>",
        "<button id=\"retry\" type=\"button\">Try again</button>",
        "</main>",
        "<script>",
        "window.__VOSTREL_APP_URL",
        "window.__VOSTREL_CHECK_LIMIT_MS",
        ": 15000;",
        "new URLSearchParams(location.search).get(\"retry\")",
        "new URL(retry).origin === new URL(base).origin ? retry : null",
        "const target = failed ?? base + \"/dashboard\";",
        "setTimeout(() => controller.abort(), limit)",
        "fetch(base + \"/sign-in\", { mode: \"no-cors\", cache: \"no-store\", signal: controller.signal })",
        "location.replace(target)",
        "addEventListener(\"click\", open)",
        "</script>",
        "</body>",
    };
    // Each search starts where the last match ended, which enforces the order and keeps two pieces
    // from matching the same text.
    std::size_t at = 0;
    for (auto piece : in_order) {
        auto found = page.find(piece, at);
        // Must stop the test: adding the piece's length to npos would wrap round and restart the
        // search near the top of the page.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
        at = found + piece.size();
    }
    for (std::string_view piece : {
             "color-scheme: light dark", "#faf8f5", "#1c1917", "#57534e", "#6d28d9", "@media (prefers-color-scheme: dark)",
             "#171412", "#f5f5f4", "#a8a29e", "#a78bfa", "font: 16px/1.5 system-ui, -apple-system, \"Segoe UI\", sans-serif",
             "max-width: 22rem", "font-size: 1.375rem", "margin: 1rem 0 0.25rem", "margin: 0 0 1.25rem", "min-height: 44px",
             "padding: 0 1.5rem", "border-radius: 10px", "font-weight: 600", "cursor: pointer", "display: none" }) {
        // Searched from the start of the page each time, so the order of the styles is free, and
        // one run lists all that are missing.
        EXPECT_NE(page.find(piece), std::string::npos) << "missing style: " << piece;
    }
    // One timer only: the check's limit, which aborts the request (a check
    // without one would wait forever on a server that never answers).
    auto timer = page.find("setTimeout");
    // Without this stop a page with no timer would pass the next check, because npos + 1 wraps to
    // 0 and the search from there finds nothing.
    ASSERT_NE(timer, std::string::npos);
    EXPECT_EQ(page.find("setTimeout", timer + 1), std::string::npos) << "the page sets one timer";
    EXPECT_EQ(page.find("setInterval"), std::string::npos) << "the page sets no repeating timer";
}

// --- Serving the embedded table ----------------------------------------------

struct ServeCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and use only
    // letters, digits and underscores.
    std::string name;
    std::string path;
    // The key whose decompressed bytes the body must equal; it differs from `path` when a fallback
    // or decoding is involved.
    std::string served_key;
    std::string content_type;
};

class ServeEmbedded : public testing::TestWithParam<ServeCase> { };

TEST_P(ServeEmbedded, AnswersWithTheEntryItsPathNames)
{
    auto const& c = GetParam();
    auto response = serve_asset(vostrel::config::asset_table(), c.path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, c.content_type);
    // The "?" stands in for a missing entry, so an empty body cannot match an absent key by
    // accident.
    EXPECT_EQ(response.body, vostrel::config::asset_table().get(c.served_key).value_or("?"));
    EXPECT_FALSE(has_header(response, "Content-Security-Policy"));
    EXPECT_TRUE(response.headers.empty());
}

// The query or fragment is cut off before percent-decoding. "/%69con%2Epng" decodes to
// "/icon.png", but "/icon.png%3Fx" becomes the name "/icon.png?x", which has no entry. "%2." is
// not a complete escape and stays as written. A path that names no entry is expected to get the
// launcher page with status 200, not an error.
INSTANTIATE_TEST_SUITE_P(Paths, ServeEmbedded,
    testing::Values(
        ServeCase { "bare_origin", "", "/index.html", "text/html" },
        ServeCase { "root", "/", "/index.html", "text/html" },
        ServeCase { "root_with_query", "/?from=start#top", "/index.html", "text/html" },
        ServeCase { "index_by_name", "/index.html", "/index.html", "text/html" },
        ServeCase { "index_without_extension", "/index", "/index.html", "text/html" },
        ServeCase { "icon", "/icon.png", "/icon.png", "image/png" },
        ServeCase { "icon_with_query_and_fragment", "/icon.png?x#y", "/icon.png", "image/png" },
        ServeCase { "icon_with_fragment_only", "/icon.png#y?x", "/icon.png", "image/png" },
        ServeCase { "icon_without_leading_slash", "icon.png", "/icon.png", "image/png" },
        ServeCase { "icon_percent_encoded", "/%69con%2Epng", "/icon.png", "image/png" },
        ServeCase { "icon_percent_encoded_lower_hex", "/ic%6fn%2epng", "/icon.png", "image/png" },
        ServeCase { "broken_percent_escape_stays_literal", "/icon%2.png", "/index.html", "text/html" },
        ServeCase { "missing_file", "/missing.js", "/index.html", "text/html" },
        ServeCase { "missing_nested_path", "/app/dashboard?x=1", "/index.html", "text/html" },
        ServeCase { "parent_segments_name_no_entry", "/../icon.png", "/index.html", "text/html" },
        ServeCase { "encoded_query_mark_is_part_of_the_name", "/icon.png%3Fx", "/index.html", "text/html" }),
    [](testing::TestParamInfo<ServeCase> const& param_info) { return param_info.param.name; });

// --- Serving rules on a table of our own --------------------------------------

std::vector<std::uint8_t> brotli(std::string_view text)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    // Goes in as the buffer's capacity and comes back as the length of the compressed stream.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<std::uint8_t const*>(text.data()), &size, out.data()));
    // Drops the unused end of the buffer. Left in place, it would be extra bytes after the stream,
    // the very fault m_trailing is built to have.
    out.resize(size);
    return out;
}

// Members are initialised in the order they are declared, so the streams must stay above m_entries
// and m_entries above m_table.
class OwnTable : public testing::Test {
protected:
    std::vector<std::uint8_t> m_index = brotli("<!DOCTYPE html><title>launcher</title>");
    std::vector<std::uint8_t> m_guide = brotli("<!doctype html><title>guide</title>");
    std::vector<std::uint8_t> m_docs = brotli("<html><title>docs</title></html>");
    std::vector<std::uint8_t> m_style = brotli("body { margin: 0 }");
    // A byte order mark, a line break and spaces precede the doctype, and the key says .txt. The
    // content is still expected to be recognised as HTML.
    std::vector<std::uint8_t> m_html_named_txt = brotli("\xef\xbb\xbf\n  <!DOCTYPE html><p>typed by content");
    std::vector<std::uint8_t> m_plain = brotli("plain words");
    std::vector<std::uint8_t> m_space = brotli("a file with a space");
    std::vector<std::uint8_t> m_garbage { 0xde, 0xad, 0xbe, 0xef, 0x00, 0x11, 0x22, 0x33 };
    // Half of a valid stream: it begins correctly and ends early, so a decoder that returned what
    // it had so far would be caught.
    std::vector<std::uint8_t> m_truncated = [this] {
        auto stream = brotli(std::string(4000, 'x') + "the end of a longer file");
        stream.resize(stream.size() / 2);
        return stream;
    }();
    // A complete stream with one byte too many. Its text could be decoded in full, yet the entry
    // must still count as missing.
    std::vector<std::uint8_t> m_trailing = [] {
        auto stream = brotli("complete stream");
        stream.push_back(0x00);
        return stream;
    }();
    // Keys are in decoded form, so "/a b.txt" holds a real space and is reached by "/a%20b.txt".
    // The empty stream of "/empty.txt" is not valid brotli, even for an empty file.
    std::vector<AssetEntry> m_entries {
        { "/index.html", m_index },
        { "/guide.html", m_guide },
        { "/docs/index.html", m_docs },
        { "/style.css", m_style },
        { "/page.txt", m_html_named_txt },
        { "/notes.txt", m_plain },
        { "/a b.txt", m_space },
        { "/corrupt.png", m_garbage },
        { "/truncated.txt", m_truncated },
        { "/trailing.txt", m_trailing },
        { "/empty.txt", {} },
    };
    AssetTable m_table { m_entries };
};

TEST_F(OwnTable, UndecodableStreamsCountAsMissing)
{
    // Shows that the table works for a sound entry, so the misses below come from the streams
    // themselves.
    EXPECT_EQ(m_table.get("/notes.txt"), "plain words");
    // Four damaged streams and one key that is absent: all five must look the same to the caller,
    // both from get and when served.
    for (auto key : { "/corrupt.png", "/truncated.txt", "/trailing.txt", "/empty.txt", "/absent" }) {
        EXPECT_EQ(m_table.get(key), std::nullopt) << key;
        auto response = serve_asset(m_table, key);
        EXPECT_EQ(response.status, 200) << key;
        EXPECT_EQ(response.content_type, "text/html") << key;
        EXPECT_EQ(response.body, "<!DOCTYPE html><title>launcher</title>") << key << " is answered with the launcher page";
    }
}

TEST_F(OwnTable, GetDecompressesAfreshOnEveryCall)
{
    EXPECT_EQ(m_table.get("/style.css"), "body { margin: 0 }");
    // The entry's stream changes under the table: an answer kept from the
    // first call would be stale.
    auto other = brotli("body { margin: 1 }");
    auto entry = std::find_if(m_entries.begin(), m_entries.end(), [](AssetEntry const& e) { return e.key == "/style.css"; });
    ASSERT_NE(entry, m_entries.end());
    // Works only because m_table reads m_entries itself and not a copy of it. `other` is declared
    // in the test body so that it outlives the calls below.
    entry->brotli = other;
    EXPECT_EQ(m_table.get("/style.css"), "body { margin: 1 }");
    EXPECT_EQ(serve_asset(m_table, "/style.css").body, "body { margin: 1 }");
}

// Unlike ServeCase this holds the expected body as literal text, so the expectation does not
// depend on AssetTable::get.
struct RuleCase {
    std::string name;
    std::string path;
    std::string body;
    std::string content_type;
};

// OwnTable already derives from testing::Test, so only WithParamInterface is added; TestWithParam
// would bring in a second Test base and make its members ambiguous.
class ServeOwnTable : public OwnTable, public testing::WithParamInterface<RuleCase> { };

TEST_P(ServeOwnTable, FollowsTheKeyFallbacksAndTypeRules)
{
    auto const& c = GetParam();
    auto response = serve_asset(m_table, c.path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_TRUE(response.headers.empty());
}

// "/guide" reaches "/guide.html" and "/docs" reaches "/docs/index.html". No name here has both
// forms, so these cases do not settle which one is tried first.
INSTANTIATE_TEST_SUITE_P(Rules, ServeOwnTable,
    testing::Values(
        RuleCase { "html_extension_appended", "/guide", "<!doctype html><title>guide</title>", "text/html" },
        RuleCase { "index_html_appended", "/docs", "<html><title>docs</title></html>", "text/html" },
        RuleCase { "trailing_slash_names_its_index", "/docs/", "<html><title>docs</title></html>", "text/html" },
        RuleCase { "type_from_extension", "/style.css", "body { margin: 0 }", "text/css" },
        RuleCase { "signature_wins_over_extension", "/page.txt", "\xef\xbb\xbf\n  <!DOCTYPE html><p>typed by content", "text/html" },
        RuleCase { "text_without_signature", "/notes.txt?v=2", "plain words", "text/plain" },
        RuleCase { "percent_encoded_space", "/a%20b.txt", "a file with a space", "text/plain" }),
    [](testing::TestParamInfo<RuleCase> const& param_info) { return param_info.param.name; });

TEST(ServeWithoutLauncher, AnswersNotFoundWhenEvenTheLauncherPageIsMissingOrCorrupt)
{
    auto notes = brotli("notes");
    std::vector<std::uint8_t> const garbage { 1, 2, 3, 4, 5 };
    std::vector<AssetEntry> const without { { "/notes.txt", notes } };
    // The launcher entry exists but cannot be decompressed, which must lead to the same answer as
    // having none.
    std::vector<AssetEntry> const corrupt { { "/notes.txt", notes }, { "/index.html", garbage } };
    for (auto const& entries : { without, corrupt }) {
        AssetTable table { entries };
        // Entries that do exist are served as usual, so the 404 below comes only from the missing
        // fallback.
        EXPECT_EQ(serve_asset(table, "/notes.txt").body, "notes");
        for (auto path : { "", "/", "/missing" }) {
            auto response = serve_asset(table, path);
            EXPECT_EQ(response.status, 404) << path;
            EXPECT_EQ(response.content_type, "text/plain") << path;
            EXPECT_EQ(response.body, "not found") << path;
        }
    }
}

TEST(AssetOrigin, IsTheSchemeAndHostOfTheLocalOrigin)
{
    // The .invalid top-level domain is reserved and does not resolve in DNS, so this host cannot
    // coincide with a real site.
    EXPECT_EQ(vostrel::shell::asset_origin(), "vostrel-asset://vostrel-desktop.invalid");
}

}
