#include "src/update/updater.h"

#include "base/http/client.h"

// The check's requests, apart from the rest of the updater, so that what
// reads manifests without asking a server (vostrel-tool manifest) does not
// bring in the HTTP client.

namespace vostrel::update {

namespace {

// What one endpoint's answer means for the check.
enum class Answer {
    NoResponse,  // transport failure before a response head
    NoContent,   // 204: no update, stop asking
    NotSuccess,  // outside 200-299: ask the next endpoint
    Body,        // 200-299: the body was read (or failed to read)
};

}

Result<std::optional<UpdateRecord>> Updater::check() const
{
    std::optional<Error> last_error;
    std::optional<ManifestDocument> kept_document;
    std::optional<Manifest> kept_manifest;

    for (auto const& endpoint : m_settings.endpoints) {
        auto url = templated_url(endpoint);
        if (!url.ok())
            return url.release_error();

        // A client for each endpoint asked.
        auto client = http::Client::create(http_client_settings(m_settings.transfer));
        if (!client.ok())
            return client.release_error();

        http::RequestOptions options;
        if (!http::has_header(m_settings.transfer.headers, "Accept"))
            options.headers.push_back({ "Accept", "application/json" });

        Answer answer = Answer::NoResponse;
        std::string body;
        http::ResponseSink sink {
            [&](http::ResponseHead const& head) -> Result<void> {
                if (head.status == 204)
                    answer = Answer::NoContent;
                else if (!head.is_success())
                    answer = Answer::NotSuccess;
                else
                    answer = Answer::Body;
                // Stop the transfer: only a success's body is read.
                if (answer != Answer::Body)
                    return Error { ErrorKind::Network, "the body is not needed" };
                return {};
            },
            [&](std::string_view chunk) -> Result<void> {
                if (chunk.size() > manifest_size_limit - body.size())
                    return Error { ErrorKind::Network, "the update manifest is larger than 4 MiB" };
                body.append(chunk);
                return {};
            },
        };
        auto head = client->get(url->href(), options, sink);

        switch (answer) {
        case Answer::NoResponse:
            // A transport failure: remember it and ask the next endpoint.
            if (!head.ok())
                last_error = head.release_error();
            continue;
        case Answer::NoContent:
            return std::optional<UpdateRecord> {};
        case Answer::NotSuccess:
            continue;
        case Answer::Body:
            break;
        }
        // A body that cannot be read or decoded ends the check at once.
        if (!head.ok())
            return head.release_error();
        auto document = decode_manifest(body);
        if (!document.ok())
            return document.release_error();
        auto manifest = read_manifest(*document);
        if (!manifest.ok()) {
            last_error = manifest.release_error();
            continue;
        }
        last_error.reset();
        kept_document = document.release_value();
        kept_manifest = manifest.release_value();
        break;
    }

    if (!kept_manifest) {
        if (last_error)
            return std::move(*last_error);
        return Error { ErrorKind::Network, "Could not fetch a valid release JSON from the remote" };
    }
    if (!qualifies(kept_manifest->version))
        return std::optional<UpdateRecord> {};
    auto entry = choose_platform(*kept_manifest);
    if (!entry.ok())
        return entry.release_error();
    return std::optional<UpdateRecord>(make_record(*kept_manifest, *entry, std::move(kept_document->value)));
}

}
