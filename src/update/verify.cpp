/*
 * Decides whether an update package carries a valid Ed25519 signature in minisign format, using
 * libsodium. The package checks all end in verify_message, which decodes and parses the key and
 * the signature, compares their key identifiers, checks the package and last the trusted comment.
 * The package reaches it as two callbacks, so the in-memory and the file variants share one
 * sequence and only the form the algorithm asks for is produced. A parsed signature holds a view
 * into the decoded text, which must outlive it. signed_version uses the same parsers but checks no
 * signature.
 */
#include "src/update/verify.h"

#include "base/encoding/base64.h"
#include "base/encoding/utf8.h"
#include "base/version/semver.h"
#include "src/update/update_record.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vostrel::update {

namespace {

Error signature_error(std::string message)
{
    return { ErrorKind::Signature, std::move(message) };
}

Error invalid_encoding()
{
    return signature_error("Invalid encoding in minisign data");
}

Error unsupported_algorithm()
{
    return signature_error("This signature algorithm is not supported by this implementation");
}

Error verification_failed()
{
    return signature_error("The signature verification failed");
}

// The outer Base64 layer of a key or signature: Base64 of the file's UTF-8
// text.
Result<std::string> decode_outer(std::string_view base64)
{
    // The decoder's message is passed on, but under ErrorKind::Signature like the other failures
    // here.
    auto bytes = encoding::decode_base64(base64);
    if (!bytes.ok())
        return signature_error(bytes.error().message);
    if (!encoding::is_valid_utf8(*bytes))
        return signature_error("The signature " + std::string(base64)
            + " could not be decoded, please check if it is a valid base64 string."
              " The signature must be the contents of the .sig file made by the application packager, given as a string.");
    return std::string(bytes->begin(), bytes->end());
}

// The file's lines: each ends in a line feed, optionally preceded by a
// carriage return; a last line may lack its line feed.
std::vector<std::string_view> split_lines(std::string_view text)
{
    // The views point into `text`; no characters are copied. "a\r\nb\n" gives "a" and "b" without
    // an empty third line, because the loop stops once the text is used up, while "a\n\n" gives
    // "a" and "".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A line of the minisign file holding Base64 of exactly `size` bytes.
template<std::size_t size>
std::optional<std::array<std::uint8_t, size>> decode_line(std::string_view line)
{
    auto bytes = encoding::decode_base64(line);
    // The length has to be settled before the copy below, which writes every decoded byte into an
    // array of fixed size. Bad Base64 and a wrong length give the same empty result, so callers
    // report both as invalid encoding.
    if (!bytes.ok() || bytes->size() != size)
        return std::nullopt;
    std::array<std::uint8_t, size> result {};
    std::copy(bytes->begin(), bytes->end(), result.begin());
    return result;
}

constexpr std::size_t algorithm_size = 2;
constexpr std::size_t key_id_size = 8;
constexpr std::string_view trusted_comment_prefix = "trusted comment: ";

struct PublicKey {
    std::array<std::uint8_t, key_id_size> key_id;
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

enum class SignatureAlgorithm {
    // "Ed": the signature covers the package bytes.
    Plain,
    // "ED": it covers their BLAKE2b-512 digest.
    Prehashed,
};

struct Signature {
    SignatureAlgorithm algorithm;
    std::array<std::uint8_t, key_id_size> key_id;
    std::array<std::uint8_t, crypto_sign_BYTES> signature;
    // A view into the text given to parse_signature, so that text must stay alive while this
    // struct is in use.
    std::string_view trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature;
};

// Reads two bytes without a length check; callers pass a line that decode_line has already found
// to be of full size.
bool has_known_algorithm(std::uint8_t const* bytes)
{
    return bytes[0] == 'E' && (bytes[1] == 'd' || bytes[1] == 'D');
}

Result<PublicKey> parse_public_key(std::string_view file)
{
    // Line 1 is an untrusted comment; line 2 is Base64 of "Ed", the key
    // identifier and the Ed25519 public key.
    auto lines = split_lines(file);
    if (lines.size() < 2)
        return invalid_encoding();
    // 2 + 8 + 32 = 42 bytes: the algorithm at offset 0, the key identifier at 2 and the key at 10.
    auto bytes = decode_line<algorithm_size + key_id_size + crypto_sign_PUBLICKEYBYTES>(lines[1]);
    if (!bytes)
        return invalid_encoding();
    if (!has_known_algorithm(bytes->data()))
        return unsupported_algorithm();
    PublicKey key {};
    std::memcpy(key.key_id.data(), bytes->data() + algorithm_size, key_id_size);
    std::memcpy(key.key.data(), bytes->data() + algorithm_size + key_id_size, key.key.size());
    return key;
}

Result<Signature> parse_signature(std::string_view file)
{
    // Lines: untrusted comment; Base64 of algorithm, key identifier and
    // signature; "trusted comment: " and the trusted comment; Base64 of the
    // global signature. Further lines are ignored.
    auto lines = split_lines(file);
    if (lines.size() < 4)
        return invalid_encoding();
    // Laid out like the key line but with a 64-byte signature at offset 10, so 74 bytes in all.
    auto signature_line = decode_line<algorithm_size + key_id_size + crypto_sign_BYTES>(lines[1]);
    if (!signature_line)
        return invalid_encoding();
    if (lines[2].size() <= 16 || !lines[2].starts_with(trusted_comment_prefix))
        return invalid_encoding();
    auto global_signature = decode_line<crypto_sign_BYTES>(lines[3]);
    if (!global_signature)
        return invalid_encoding();
    // Comes after the checks of all four lines, so a file that is both malformed and of an unknown
    // algorithm is reported as invalid encoding.
    if (!has_known_algorithm(signature_line->data()))
        return unsupported_algorithm();

    Signature signature {};
    // has_known_algorithm has left only 'd' and 'D' as the second byte, so whatever is not 'D' is
    // the plain form.
    signature.algorithm = (*signature_line)[1] == 'D' ? SignatureAlgorithm::Prehashed : SignatureAlgorithm::Plain;
    std::memcpy(signature.key_id.data(), signature_line->data() + algorithm_size, key_id_size);
    std::memcpy(signature.signature.data(), signature_line->data() + algorithm_size + key_id_size, crypto_sign_BYTES);
    signature.trusted_comment = lines[2].substr(trusted_comment_prefix.size());
    signature.global_signature = *global_signature;
    return signature;
}

std::string_view strip_leading_v(std::string_view text)
{
    // Removes every leading "v", so "vv1.2.0" becomes "1.2.0" as well.
    while (text.starts_with('v'))
        text.remove_prefix(1);
    return text;
}

// The first tab-separated field of the trusted comment that begins with
// "version:", without that prefix.
std::optional<std::string_view> signed_version_of(std::string_view trusted_comment)
{
    constexpr std::string_view prefix = "version:";
    // Takes one field per pass. For "timestamp:1\tversion:1.2.0" the first pass drops
    // "timestamp:1" and its tab, and the second returns "1.2.0". A bare "version:" returns an
    // empty view, which still counts as a named version.
    while (true) {
        auto end = trusted_comment.find('\t');
        auto field = trusted_comment.substr(0, end);
        if (field.starts_with(prefix))
            return field.substr(prefix.size());
        if (end == std::string_view::npos)
            return std::nullopt;
        trusted_comment.remove_prefix(end + 1);
    }
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced, SignedVersionRule rule)
{
    auto signed_version = signed_version_of(trusted_comment);
    if (!signed_version) {
        // The rule matters only when no version is named. A version that is named must match the
        // announced one, even under Optional.
        if (rule == SignedVersionRule::Required)
            return signature_error("The update was signed without a version, and this program requires one");
        return {};
    }
    auto parsed_signed = SemVer::parse(strip_leading_v(*signed_version));
    auto parsed_announced = SemVer::parse(strip_leading_v(announced));
    // "v1.2.0" and "1.2.0" are equal as parsed versions. If either side does not parse, the
    // original texts must match exactly, with any leading "v" kept, so "nightly" matches only
    // "nightly".
    bool same = parsed_signed.ok() && parsed_announced.ok()
        ? *parsed_signed == *parsed_announced
        : *signed_version == announced;
    if (same)
        return {};
    return signature_error("The update was signed for version " + std::string(*signed_version)
        + " but the update endpoint announced version " + std::string(announced)
        + ". The endpoint response may have been tampered with to force installing a different release.");
}

// A pointer libsodium may be given for `bytes`, also when they are empty.
std::uint8_t const* non_null(std::span<std::uint8_t const> bytes)
{
    // Static, so the pointer stays valid after the return. The span of an empty package may have a
    // null data pointer; callers still pass its size of 0, so this byte is not read.
    static constexpr std::uint8_t nothing[1] = { 0 };
    return bytes.empty() ? nothing : bytes.data();
}

// The message a signature covers: the package's bytes for "Ed", their
// digest for "ED". Each is asked for only when needed.
struct PackageMessage {
    // verify_message calls one of the two callbacks, once, and only after the key and signature
    // have parsed and their identifiers match. A bad key file therefore costs no hashing or
    // mapping.
    std::function<Result<std::span<std::uint8_t const>>()> bytes;
    std::function<Result<PackageDigest>()> digest;
};

Result<void> verify_message(PackageMessage const& package, SignatureCheck const& check)
{
    // Must come before the other libsodium calls. It returns 1 when the library is already
    // initialised, so only a negative value is a failure.
    if (sodium_init() < 0)
        return signature_error("libsodium could not be initialised");

    auto key_file = decode_outer(check.public_key);
    if (!key_file.ok())
        return key_file.release_error();
    auto key = parse_public_key(*key_file);
    if (!key.ok())
        return key.release_error();

    // This string backs signature->trusted_comment, so it has to live until the version check at
    // the end.
    auto signature_file = decode_outer(check.signature);
    if (!signature_file.ok())
        return signature_file.release_error();
    auto signature = parse_signature(*signature_file);
    if (!signature.ok())
        return signature.release_error();

    // Gives a clearer message than a failed verification would. Equal identifiers prove nothing by
    // themselves; the cryptographic checks below still decide.
    if (key->key_id != signature->key_id)
        return signature_error("The signature was created with a different key than the one provided");

    if (signature->algorithm == SignatureAlgorithm::Prehashed) {
        auto digest = package.digest();
        if (!digest.ok())
            return signature_error(digest.error().message);
        // The digest itself is the signed message here, passed to the same Ed25519 call that the
        // plain form uses for the whole package.
        if (crypto_sign_verify_detached(signature->signature.data(), digest->data(), digest->size(), key->key.data()) != 0)
            return verification_failed();
    } else {
        auto bytes = package.bytes();
        if (!bytes.ok())
            return signature_error(bytes.error().message);
        if (crypto_sign_verify_detached(signature->signature.data(), non_null(*bytes), bytes->size(), key->key.data()) != 0)
            return verification_failed();
    }

    // The global signature covers the signature and the trusted comment, so
    // the comment may be believed only from here on.
    std::vector<std::uint8_t> global_message(signature->signature.begin(), signature->signature.end());
    global_message.insert(global_message.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
    if (crypto_sign_verify_detached(signature->global_signature.data(), global_message.data(), global_message.size(), key->key.data()) != 0)
        return verification_failed();

    if (check.announced_version)
        return check_signed_version(signature->trusted_comment, *check.announced_version, check.signed_version);
    // With no announced version there is nothing to compare, but Required still demands that a
    // version be named.
    if (check.signed_version == SignedVersionRule::Required && !signed_version_of(signature->trusted_comment))
        return signature_error("The update was signed without a version, and this program requires one");
    return {};
}

// SignatureCheck holds views, so the result is meant to be used while the record is alive, as both
// verify overloads do.
SignatureCheck check_for(UpdateRecord const& record)
{
    return { record.signature, record.public_key, record.version,
        record.require_signed_version ? SignedVersionRule::Required : SignedVersionRule::Optional };
}

}

Result<void> verify_package(std::span<std::uint8_t const> package, SignatureCheck const& check)
{
    return verify_message(
        {
            [&]() -> Result<std::span<std::uint8_t const>> { return package; },
            [&]() -> Result<PackageDigest> {
                PackageDigest digest {};
                static_assert(crypto_generichash_BYTES_MAX == 64, "BLAKE2b-512");
                // The null key of length 0 selects unkeyed BLAKE2b; with a key the digest would
                // differ from the one that was signed.
                crypto_generichash(digest.data(), digest.size(), non_null(package), package.size(), nullptr, 0);
                return digest;
            },
        },
        check);
}

Result<void> verify_package(PackageFile const& package, SignatureCheck const& check)
{
    // Kept until the verification is done.
    MappedFile mapped;
    return verify_message(
        {
            [&]() -> Result<std::span<std::uint8_t const>> {
                auto map = package.map();
                if (!map.ok())
                    return map.release_error();
                // Moved into the outer variable because the returned span points into the mapping,
                // and `map` is destroyed when this lambda returns.
                mapped = map.release_value();
                return mapped.bytes();
            },
            [&] { return package.digest(); },
        },
        check);
}

std::optional<std::string> signed_version(std::string_view signature)
{
    auto file = decode_outer(signature);
    if (!file.ok())
        return std::nullopt;
    auto parsed = parse_signature(*file);
    if (!parsed.ok())
        return std::nullopt;
    auto version = signed_version_of(parsed->trusted_comment);
    if (!version)
        return std::nullopt;
    // Copied into a string of its own, since the view points into `file`, which ends with this
    // function.
    return std::string(*version);
}

Result<void> verify(UpdateRecord const& record, std::span<std::uint8_t const> package)
{
    return verify_package(package, check_for(record));
}

Result<void> verify(UpdateRecord const& record, PackageFile const& package)
{
    return verify_package(package, check_for(record));
}

}
