#include "src/update/manifest.h"

#include <algorithm>
#include <array>

namespace vostrel::update {

namespace {

using Json = nlohmann::json;

// Builds the JSON value from nlohmann's SAX events, as its own parser would
// (a repeated member keeps its last value), and notes the repeated members
// that the manifest's rules look at, which the value alone can no longer
// show. The work per event does not depend on the depth, and the memory
// kept is proportional to the text.
class DocumentBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    ManifestDocument document;
    std::string error;

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return place(Json(value)); }
    bool number_float(number_float_t value, string_t const&) { return place(Json(value)); }
    bool string(string_t& value) { return place(Json(std::move(value))); }
    bool binary(binary_t& value) { return place(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool key(string_t& name)
    {
        auto& object = *m_containers.back();
        // Only the open object's own members are looked at.
        if (m_containers.size() <= kept_duplicate_depth && object.contains(name)) {
            auto path = m_path;
            path.push_back(name);
            document.duplicates.push_back(std::move(path));
        }
        m_member = &object[name];
        if (m_containers.size() < kept_duplicate_depth)
            m_key = name;
        return true;
    }

    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& exception)
    {
        error = exception.what();
        return false;
    }

private:
    // Paths of repeated members are kept up to this depth.
    static constexpr std::size_t kept_duplicate_depth = 3;

    // Puts a value where the parser is: the root, the end of the open array,
    // or the member whose key came last. Returns where it went.
    Json* put(Json value)
    {
        if (m_containers.empty()) {
            document.value = std::move(value);
            return &document.value;
        }
        auto& container = *m_containers.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool place(Json value)
    {
        put(std::move(value));
        return true;
    }

    bool open(Json empty)
    {
        if (m_containers.size() >= manifest_nesting_limit) {
            error = "more than " + std::to_string(manifest_nesting_limit) + " nested arrays and objects";
            return false;
        }
        // The path names open containers only as deep as repeats are kept.
        if (!m_containers.empty() && m_containers.size() < kept_duplicate_depth)
            m_path.push_back(m_containers.back()->is_array() ? std::to_string(m_containers.back()->size()) : m_key);
        m_containers.push_back(put(std::move(empty)));
        return true;
    }

    bool close()
    {
        m_containers.pop_back();
        if (!m_containers.empty() && m_containers.size() < kept_duplicate_depth)
            m_path.pop_back();
        return true;
    }

    // Pointers stay valid: a container's elements are only added to while it
    // is the innermost open one, and an element's address changes only when
    // its own container grows.
    std::vector<Json*> m_containers;
    std::vector<std::string> m_path;
    std::string m_key;
    Json* m_member { nullptr };
};

std::string describe(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        return "string " + value.dump();
    case Json::value_t::array:
        return "array";
    case Json::value_t::object:
        return "object";
    default:
        return "value";
    }
}

Error fault(std::string message)
{
    return Error { ErrorKind::Manifest, std::move(message) };
}

// `where` names the member: "`version`", "`url` in platform entry `linux-x86_64`".
Error wrong_type(Json const& value, std::string_view expected, std::string const& where)
{
    return fault("invalid type: " + describe(value) + ", expected " + std::string(expected) + " for " + where);
}

// The member's value, or null for a missing member.
Json const& member(Json const& object, std::string_view name)
{
    static Json const null_value;
    auto found = object.find(name);
    return found == object.end() ? null_value : *found;
}

Result<std::optional<std::string>> optional_string(Json const& object, std::string_view name)
{
    auto const& value = member(object, name);
    if (value.is_null())
        return std::optional<std::string> {};
    if (!value.is_string())
        return wrong_type(value, "a string or null", "`" + std::string(name) + "`");
    return std::optional<std::string>(value.get<std::string>());
}

Result<URL> absolute_url(std::string const& text, std::string const& where)
{
    auto url = URL::parse(text);
    if (!url.ok())
        return fault("invalid value for " + where + ": " + url.error().message);
    return url.release_value();
}

Result<PlatformEntry> read_platform_entry(std::string const& key, Json const& value)
{
    std::string const where = " in platform entry `" + key + "`";
    if (!value.is_object())
        return wrong_type(value, "a platform entry object", "`" + key + "` in `platforms`");
    auto url = value.find("url");
    if (url == value.end())
        return fault("missing member `url`" + where);
    if (!url->is_string())
        return wrong_type(*url, "a string", "`url`" + where);
    auto signature = value.find("signature");
    if (signature == value.end())
        return fault("missing member `signature`" + where);
    if (!signature->is_string())
        return wrong_type(*signature, "a string", "`signature`" + where);
    auto parsed = absolute_url(url->get<std::string>(), "`url`" + where);
    if (!parsed.ok())
        return parsed.release_error();
    return PlatformEntry { parsed.release_value(), signature->get<std::string>() };
}


}

Result<ManifestDocument> decode_manifest(std::string_view body)
{
    // nlohmann's reader takes a NUL byte for the end of the text (as in a C
    // string) and would not see what follows it.
    if (auto nul = body.find('\0'); nul != std::string_view::npos)
        return Error { ErrorKind::Network, "error decoding response body: a NUL byte at offset " + std::to_string(nul) + ": JSON text holds none" };
    DocumentBuilder builder;
    if (!Json::sax_parse(body.begin(), body.end(), &builder))
        return Error { ErrorKind::Network, "error decoding response body: " + builder.error };
    return std::move(builder.document);
}

Result<Manifest> read_manifest(ManifestDocument const& document)
{
    auto const& object = document.value;
    if (!object.is_object())
        return fault("invalid type: " + describe(object) + ", expected an update manifest object");

    // 1. Member faults.
    static constexpr std::array<std::string_view, 7> known_members { "version", "name", "notes", "pub_date", "platforms", "url", "signature" };
    for (auto const& path : document.duplicates) {
        if (path.size() == 1 && std::find(known_members.begin(), known_members.end(), path[0]) != known_members.end())
            return fault("duplicate member `" + std::string(path[0] == "name" ? "version" : path[0]) + "`");
        if (path.size() == 2 && path[0] == "platforms" && object.contains("platforms") && object["platforms"].is_object())
            return fault("duplicate member `" + path[1] + "` in `platforms`");
        if (path.size() == 3 && path[0] == "platforms" && (path[2] == "url" || path[2] == "signature"))
            return fault("duplicate member `" + path[2] + "` in platform entry `" + path[1] + "`");
    }
    // `name` is the other spelling of `version`; both at once are one
    // member written twice.
    if (object.contains("version") && object.contains("name"))
        return fault("duplicate member `version`");

    Manifest manifest;
    // Pointers into the document: nothing of it is copied but strings.
    Json const* version_value = nullptr;
    if (auto found = object.find("version"); found != object.end())
        version_value = &*found;
    else if (auto alias = object.find("name"); alias != object.end())
        version_value = &*alias;
    if (version_value) {
        if (!version_value->is_string())
            return wrong_type(*version_value, "a string", "`version`");
        std::string_view text = version_value->get_ref<std::string const&>();
        // Every leading lower-case "v" goes: v1.2.0 and vv1.2.0 both mean 1.2.0.
        while (text.starts_with('v'))
            text.remove_prefix(1);
        auto parsed = SemVer::parse(text);
        if (!parsed.ok())
            return fault(parsed.error().message);
        manifest.version = parsed.release_value();
    }

    auto notes = optional_string(object, "notes");
    if (!notes.ok())
        return notes.release_error();
    manifest.notes = notes.release_value();

    auto pub_date = optional_string(object, "pub_date");
    if (!pub_date.ok())
        return pub_date.release_error();

    auto const& platforms = member(object, "platforms");
    if (!platforms.is_null()) {
        if (!platforms.is_object())
            return wrong_type(platforms, "an object or null", "`platforms`");
        std::map<std::string, PlatformEntry> entries;
        for (auto const& [key, value] : platforms.items()) {
            auto entry = read_platform_entry(key, value);
            if (!entry.ok())
                return entry.release_error();
            entries.emplace(key, entry.release_value());
        }
        manifest.platforms = std::move(entries);
    }

    auto url_text = optional_string(object, "url");
    if (!url_text.ok())
        return url_text.release_error();
    std::optional<URL> url;
    if (*url_text) {
        auto parsed = absolute_url(**url_text, "`url`");
        if (!parsed.ok())
            return parsed.release_error();
        url = parsed.release_value();
    }
    auto signature = optional_string(object, "signature");
    if (!signature.ok())
        return signature.release_error();

    if (!version_value)
        return fault("missing member `version`");

    // 2. The publication time.
    if (*pub_date) {
        auto date = parse_rfc3339(**pub_date);
        if (!date.ok())
            return fault("invalid value for `pub_date`: " + date.error().message);
        manifest.pub_date = date.release_value();
    }

    // 3. and 4. The flat form's package.
    if (!manifest.platforms) {
        if (!url)
            return fault("the `url` field was not set on the updater response");
        if (!*signature)
            return fault("the `signature` field was not set on the updater response");
        manifest.flat = PlatformEntry { std::move(*url), std::move(**signature) };
    }
    return manifest;
}

}
