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

}
