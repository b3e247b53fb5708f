// The build tool run on folders of our own: what it embeds, and that a bad
// icon or a missing assets folder fails the build with a message that says
// what is wrong.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

std::string read(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write(fs::path const& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void write_png(fs::path const& path, std::uint32_t width, std::uint32_t height)
{
    fs::create_directories(path.parent_path());
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image), 0xf5);
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << image.message;
}

struct ToolRun {
    int status { -1 };
    std::string error_output;
};

// A configuration folder laid out as the record names it: icons/*.png beside
// the record, the web assets in ../dist.
class EmbedTool : public testing::Test {
protected:
    void SetUp() override
    {
        auto base = fs::temp_directory_path() / "vostrel-embed-assets-XXXXXX";
        std::string pattern = base.string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_config = m_root / "config";
        m_output = m_root / "out" / "embedded.cpp";
        fs::create_directories(m_output.parent_path());
        write(m_root / "dist" / "index.html", "<!doctype html>");
        write(m_root / "dist" / "sub" / "b.css", "b {}");
        write(m_root / "dist" / "sub" / "a \"q\".js", "a()");
        write_png(m_config / "icons" / "32x32.png", 32, 32);
    }

    void TearDown() override { fs::remove_all(m_root); }

    ToolRun run_tool()
    {
        auto const* tool = std::getenv("VOSTREL_EMBED_ASSETS");
        EXPECT_NE(tool, nullptr);
        auto errors = m_root / "stderr.txt";
        // Every path is ours, under the temporary folder, so single quotes
        // suffice for the shell.
        auto command = std::string("'") + (tool ? tool : "false") + "' --config-dir '" + m_config.string() + "' --output '"
            + m_output.string() + "' 2>'" + errors.string() + "'";
        auto status = std::system(command.c_str());
        return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(errors) };
    }

    fs::path m_root;
    fs::path m_config;
    fs::path m_output;
};

TEST_F(EmbedTool, KeysEveryFileByItsPathUnderDistInOrder)
{
    auto run = run_tool();
    ASSERT_EQ(run.status, 0) << run.error_output;
    auto source = read(m_output);
    auto index = source.find("{ \"/index.html\", asset_0 }");
    auto a = source.find("{ \"/sub/a \\\"q\\\".js\", asset_1 }");
    auto b = source.find("{ \"/sub/b.css\", asset_2 }");
    EXPECT_NE(index, std::string::npos) << source;
    EXPECT_NE(a, std::string::npos) << "a quote in a file name is escaped in the key";
    EXPECT_NE(b, std::string::npos);
    EXPECT_NE(source.find("default_window_icon()"), std::string::npos);
    EXPECT_NE(source.find("asset_table()"), std::string::npos);
}

TEST_F(EmbedTool, RejectsAWindowIconThatIsNot32By32)
{
    write_png(m_config / "icons" / "32x32.png", 16, 24);
    auto run = run_tool();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error_output.find("32x32.png is 16 x 24 pixels; the default window icon must be 32 x 32"), std::string::npos)
        << run.error_output;
    EXPECT_FALSE(fs::exists(m_output)) << "a failed run leaves no source behind";
}

TEST_F(EmbedTool, RejectsAWindowIconThatIsNoPng)
{
    write(m_config / "icons" / "32x32.png", "GIF89a not a png");
    auto run = run_tool();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error_output.find("cannot decode"), std::string::npos) << run.error_output;
    EXPECT_FALSE(fs::exists(m_output));
}

TEST_F(EmbedTool, FailsWithoutTheAssetsFolder)
{
    fs::remove_all(m_root / "dist");
    auto run = run_tool();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error_output.find("dist does not exist"), std::string::npos) << run.error_output;
    EXPECT_FALSE(fs::exists(m_output));
}

}
