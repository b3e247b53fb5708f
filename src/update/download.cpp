#include "src/update/download.h"

#include "base/http/client.h"
#include "src/update/update_record.h"
#include "src/update/verify.h"

#include <charconv>
#include <string>

namespace vostrel::update {

namespace {

Error download_error(std::string message)
{
    return { ErrorKind::Download, std::move(message) };
}

Error too_large(std::uint64_t limit)
{
    return download_error("the update package is larger than " + describe_size(limit));
}

}

std::string describe_size(std::uint64_t bytes)
{
    struct Unit {
        std::uint64_t size;
        char const* name;
    };
    for (auto unit : { Unit { 1ULL << 30, "GiB" }, Unit { 1ULL << 20, "MiB" }, Unit { 1ULL << 10, "KiB" } }) {
        if (bytes >= unit.size && bytes % unit.size == 0)
            return std::to_string(bytes / unit.size) + " " + unit.name;
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Result<PackageFile> download_to(UpdateRecord const& record, std::filesystem::path const& directory)
{
    auto client = http::Client::create(http_client_settings(record.transfer));
    if (!client.ok())
        return download_error(client.error().message);

    auto package = PackageFile::create_unlinked(directory);
    if (!package.ok())
        return package.release_error();

    http::RequestOptions options;
    // The record's extra headers go with every request of the client.
    if (!http::has_header(record.transfer.headers, "Accept"))
        options.headers.push_back({ "Accept", "application/octet-stream" });

    auto const limit = record.transfer.package_size_limit;
    http::ResponseSink sink;
    sink.on_head = [limit](http::ResponseHead const& head) -> Result<void> {
        if (!head.is_success())
            return download_error("`Download request failed with status: " + head.status_text() + "`");
        // A length announced beyond the limit is refused before anything is
        // written.
        if (auto length = http::header_value(head.headers, "Content-Length")) {
            std::uint64_t announced = 0;
            auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), announced);
            if ((error == std::errc {} && end == length->data() + length->size() && announced > limit) || error == std::errc::result_out_of_range)
                return too_large(limit);
        }
        return {};
    };
    sink.on_data = [&](std::string_view chunk) -> Result<void> {
        if (chunk.size() > limit - package->size())
            return too_large(limit);
        return package->append(chunk);
    };
    auto head = client->get(record.download_url.href(), options, sink);
    if (!head.ok()) {
        auto error = head.release_error();
        error.kind = ErrorKind::Download;
        return error;
    }
    return package;
}

Result<PackageFile> download(UpdateRecord const& record)
{
    auto base = base_directory_for(record.install_location);
    if (!base.ok())
        return base.release_error();
    return download_to(record, *base);
}

Result<void> download_and_install(UpdateRecord const& record, ElevationRunner& elevation)
{
    auto package = download(record);
    if (!package.ok())
        return package.release_error();
    VOSTREL_TRY_VOID(verify(record, *package));
    return install(record, *package, elevation);
}

}
