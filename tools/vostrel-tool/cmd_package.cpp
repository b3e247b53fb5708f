// vostrel-tool package DIR OUT
//
// Writes the update package of an installed tree: a gzip-compressed tar
// archive whose one top-level directory is DIR's name, holding DIR's
// directories, regular files (with their permission bits and modification
// times) and links, in a stable order. Owners are written as root. The
// top directory always holds the bundle marker (vostrel-desktop.bundle,
// naming the app id), written by the tool whatever DIR holds under that
// name: the updater installs no package without it.

#include "config/config.h"
#include "src/update/bundle.h"
#include "tools/vostrel-tool/command.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

int fail(std::string const& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

struct WriterDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};

struct EntryDeleter {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Writes one file's contents into the archive in 64 KiB pieces.
bool write_contents(archive* writer, fs::path const& path, std::string& problem)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        problem = "could not read " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    std::size_t size = 0;
    bool ok = true;
    while ((size = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        if (archive_write_data(writer, buffer.data(), size) < 0) {
            problem = archive_error_string(writer);
            ok = false;
            break;
        }
    }
    if (ok && std::ferror(file)) {
        problem = "could not read " + path.string();
        ok = false;
    }
    std::fclose(file);
    return ok;
}

int run_package(std::span<char const* const> arguments)
{
    if (arguments.size() != 2) {
        std::fputs("usage: vostrel-tool package DIR OUT\n", stderr);
        return 2;
    }
    fs::path directory = fs::path(arguments[0]).lexically_normal();
    if (!directory.has_filename())
        directory = directory.parent_path();
    fs::path out = arguments[1];
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(directory, error)))
        return fail(directory.string() + " is not a directory");
    std::string top = directory.filename().string();
    if (top.empty() || top == "." || top == "..")
        return fail("name the installed tree by its own directory, not " + directory.string());

    fs::path const marker = vostrel::config::bundle_marker_file;
    std::vector<fs::path> paths { fs::path(), marker };
    for (auto it = fs::recursive_directory_iterator(directory, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        auto relative = it->path().lexically_relative(directory);
        if (relative != marker)
            paths.push_back(std::move(relative));
    }
    if (error)
        return fail("could not read " + directory.string() + ": " + error.message());
    std::sort(paths.begin(), paths.end());
    struct stat top_status {};
    if (lstat(directory.c_str(), &top_status) != 0)
        return fail("could not read " + directory.string() + ": " + std::strerror(errno));

    std::unique_ptr<archive, WriterDeleter> writer(archive_write_new());
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    if (archive_write_open_filename(writer.get(), out.c_str()) != ARCHIVE_OK)
        return fail(archive_error_string(writer.get()));

    // The first path of each multiply linked file, for its hard links.
    std::map<std::pair<dev_t, ino_t>, std::string> first_links;
    for (auto const& relative : paths) {
        auto path = relative.empty() ? directory : directory / relative;
        std::string name = relative.empty() ? top + "/" : top + "/" + relative.string();
        if (relative == marker) {
            // The marker: the app id and a line feed, dated like the tree.
            auto content = vostrel::update::bundle_marker_content();
            std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
            archive_entry_set_pathname(entry.get(), name.c_str());
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
            archive_entry_set_mtime(entry.get(), top_status.st_mtim.tv_sec, top_status.st_mtim.tv_nsec);
            archive_entry_set_uid(entry.get(), 0);
            archive_entry_set_gid(entry.get(), 0);
            archive_entry_set_uname(entry.get(), "root");
            archive_entry_set_gname(entry.get(), "root");
            if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN
                || archive_write_data(writer.get(), content.data(), content.size()) < 0)
                return fail(archive_error_string(writer.get()));
            continue;
        }
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0)
            return fail("could not read " + path.string() + ": " + std::strerror(errno));
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_copy_stat(entry.get(), &status);
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        archive_entry_set_uname(entry.get(), "root");
        archive_entry_set_gname(entry.get(), "root");
        bool with_contents = false;
        if (S_ISDIR(status.st_mode)) {
            if (!relative.empty())
                name += "/";
        } else if (S_ISLNK(status.st_mode)) {
            std::vector<char> target(static_cast<std::size_t>(status.st_size) + 2);
            auto length = readlink(path.c_str(), target.data(), target.size() - 1);
            if (length < 0)
                return fail("could not read the link " + path.string() + ": " + std::strerror(errno));
            target[static_cast<std::size_t>(length)] = '\0';
            archive_entry_set_symlink(entry.get(), target.data());
        } else if (S_ISREG(status.st_mode)) {
            auto key = std::pair { status.st_dev, status.st_ino };
            auto link = status.st_nlink > 1 ? first_links.find(key) : first_links.end();
            if (link != first_links.end()) {
                archive_entry_set_hardlink(entry.get(), link->second.c_str());
                archive_entry_set_size(entry.get(), 0);
            } else {
                if (status.st_nlink > 1)
                    first_links.emplace(key, name);
                with_contents = true;
            }
        } else {
            return fail(path.string() + " is not a directory, regular file or link; an update package holds no others");
        }
        archive_entry_set_pathname(entry.get(), name.c_str());
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN)
            return fail(archive_error_string(writer.get()));
        std::string problem;
        if (with_contents && !write_contents(writer.get(), path, problem))
            return fail(problem);
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return fail(archive_error_string(writer.get()));
    return 0;
}

vostrel::tool::Registration registration { { "package", "package DIR OUT", run_package } };

}
