#include "src/update/download.h"

#include "base/http/client.h"
#include "src/update/update_record.h"
#include "src/update/verify.h"

#include <string>

namespace vostrel::update {

namespace {

Error download_error(std::string message)
{
    return { ErrorKind::Download, std::move(message) };
}

}

Result<std::vector<std::uint8_t>> download(UpdateRecord const& record)
{
    auto client = http::Client::create(http_client_settings(record.transfer));
    if (!client.ok())
        return download_error(client.error().message);

    http::RequestOptions options;
    // The record's extra headers go with every request of the client.
    if (!http::has_header(record.transfer.headers, "Accept"))
        options.headers.push_back({ "Accept", "application/octet-stream" });

    std::vector<std::uint8_t> package;
    http::ResponseSink sink;
    sink.on_head = [](http::ResponseHead const& head) -> Result<void> {
        if (head.is_success())
            return {};
        return download_error("`Download request failed with status: " + head.status_text() + "`");
    };
    sink.on_data = [&package](std::string_view chunk) -> Result<void> {
        package.insert(package.end(), chunk.begin(), chunk.end());
        return {};
    };
    auto head = client->get(record.download_url.href(), options, sink);
    if (!head.ok())
        return download_error(head.error().message);
    return package;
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
