#include "src/update/updater.h"

#include "base/url/percent_encoding.h"
#include "src/update/bundle.h"

#include <array>

namespace vostrel::update {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// What one endpoint's answer means for the check.
enum class Answer {
    NoResponse,  // transport failure before a response head
    NoContent,   // 204: no update, stop asking
    NotSuccess,  // outside 200-299: ask the next endpoint
    Body,        // 200-299: the body was read (or failed to read)
};

}

Updater::Updater(UpdaterSettings settings, SemVer current_version, std::filesystem::path install_location)
    : m_settings(std::move(settings))
    , m_current_version(std::move(current_version))
    , m_target(m_settings.target.value_or(std::string(default_target)))
    , m_arch(build_arch())
    , m_install_location(std::move(install_location))
{
}

Result<Updater> Updater::create(UpdaterSettings settings, SemVer current_version, std::filesystem::path const& executable)
{
    auto updater = create_without_bundle(std::move(settings), std::move(current_version), executable);
    if (!updater.ok())
        return updater;
    VOSTREL_TRY_VOID(check_bundle(updater->install_location()));
    return updater;
}

Result<Updater> Updater::create_without_bundle(UpdaterSettings settings, SemVer current_version, std::filesystem::path const& executable)
{
    if (settings.endpoints.empty())
        return Error { ErrorKind::Config, "Updater does not have any endpoints set." };
    auto location = install_location_for(executable);
    if (!location.ok())
        return location.release_error();
    return Updater(std::move(settings), std::move(current_version), location.release_value());
}

Result<Updater> Updater::create_for_running_program(UpdaterSettings settings, SemVer current_version)
{
    if (settings.endpoints.empty())
        return Error { ErrorKind::Config, "Updater does not have any endpoints set." };
    auto executable = running_executable_path();
    if (!executable.ok())
        return executable.release_error();
    return create(std::move(settings), std::move(current_version), executable.value());
}

Result<URL> Updater::templated_url(URL const& endpoint) const
{
    // Only the version is encoded: it may carry "+" build metadata, which a
    // query would otherwise read as a space.
    auto version = percent_encode_for_template(m_current_version.to_string());
    // The parser writes braces in a path as %7B and %7D, in a query as they
    // are; both spellings of each placeholder are replaced.
    std::string text = endpoint.href();
    std::array<std::pair<std::string_view, std::string_view>, 8> const placeholders { {
        { "%7B%7Bcurrent_version%7D%7D", version },
        { "%7B%7Btarget%7D%7D", m_target },
        { "%7B%7Barch%7D%7D", m_arch },
        { "%7B%7Bbundle_type%7D%7D", bundle_kind },
        { "{{current_version}}", version },
        { "{{target}}", m_target },
        { "{{arch}}", m_arch },
        { "{{bundle_type}}", bundle_kind },
    } };
    for (auto const& [placeholder, value] : placeholders)
        replace_all(text, placeholder, value);
    auto url = URL::parse(text);
    if (!url.ok())
        return Error { ErrorKind::Config, url.error().message };
    return url.release_value();
}

bool Updater::qualifies(SemVer const& offered) const
{
    if (m_settings.allow_downgrades)
        return offered != m_current_version;
    return compare_for_update(offered, m_current_version) > 0;
}

Result<PlatformEntry> Updater::choose_platform(Manifest const& manifest) const
{
    if (m_settings.target) {
        if (manifest.flat)
            return *manifest.flat;
        auto const& key = *m_settings.target;
        if (auto found = manifest.platforms->find(key); found != manifest.platforms->end())
            return found->second;
        return Error { ErrorKind::Manifest, "the platform `" + key + "` was not found in the response `platforms` object" };
    }
    std::array<std::string, 2> const candidates {
        m_target + "-" + m_arch + "-" + std::string(bundle_kind),
        m_target + "-" + m_arch,
    };
    if (manifest.flat)
        return *manifest.flat;
    for (auto const& key : candidates) {
        if (auto found = manifest.platforms->find(key); found != manifest.platforms->end())
            return found->second;
    }
    std::string list = "[";
    for (auto const& key : candidates) {
        if (list.size() > 1)
            list += ", ";
        list += "\"" + key + "\"";
    }
    list += "]";
    return Error { ErrorKind::Manifest, "None of the fallback platforms `" + list + "` were found in the response `platforms` object" };
}

UpdateRecord Updater::make_record(Manifest const& manifest, PlatformEntry const& entry, nlohmann::json raw_json) const
{
    UpdateRecord record {
        .current_version = m_current_version.to_string(),
        .version = manifest.version.to_string(),
        .download_url = entry.url,
        .signature = entry.signature,
        .date = manifest.pub_date,
        .body = manifest.notes,
        .raw_json = std::move(raw_json),
        .transfer = m_settings.transfer,
        .insecure_transport = m_settings.insecure_transport,
        .require_signed_version = m_settings.require_signed_version,
        .public_key = m_settings.public_key,
        .install_location = m_install_location,
    };
    // The download has no time limit unless its caller sets one.
    record.transfer.timeout.reset();
    return record;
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
