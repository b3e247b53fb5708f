#pragma once

// Verification of an update package against its minisign signature
// (https://jedisct1.github.io/minisign/, "Signature format"), with the
// updater's public key, and of the release version the signature names.
//
// Synchronous and pure: no input or output besides the arguments; safe to
// call from any thread. Every failure has ErrorKind::Signature and one of
// the texts below.
//
//   Base64 fault in the key or signature text   the Base64 decoder's description
//   key or signature text is not UTF-8          "The signature {} could not be decoded, please check if it is a
//                                                valid base64 string. ..." ({} the Base64 text)
//   malformed key or signature file             "Invalid encoding in minisign data"
//   algorithm bytes not "Ed" or "ED"            "This signature algorithm is not supported by this implementation"
//   key identifiers differ                      "The signature was created with a different key than the one provided"
//   signature or global signature wrong         "The signature verification failed"
//   signed version differs from the announced   "The update was signed for version {} but the update endpoint
//                                                announced version {}. The endpoint response may have been
//                                                tampered with to force installing a different release."
//   no signed version while it is required      "The update was signed without a version, and this program requires one"

#include "base/result.h"
#include "src/update/package_file.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vostrel::update {

struct UpdateRecord;

enum class SignedVersionRule {
    // A trusted comment without a "version:" field is accepted.
    Optional,
    // It is refused.
    Required,
};

struct SignatureCheck {
    // Base64 of the UTF-8 text of a minisign signature file, as the
    // manifest's `signature` member carries it.
    std::string_view signature;
    // Base64 of the UTF-8 text of a minisign public-key file, as the
    // configuration record holds it.
    std::string_view public_key;
    // The version the update endpoint announced. Without one the signed
    // version is not compared (only vostrel-tool leaves it out).
    std::optional<std::string_view> announced_version;
    SignedVersionRule signed_version { SignedVersionRule::Optional };
};

// Checks, in this order: the key text, the key file, the signature text, the
// signature file (line counts, lengths and prefixes, then the algorithm),
// the key identifiers, the signature over the package (its bytes for "Ed",
// their BLAKE2b-512 digest for "ED"), the global signature over the
// signature and the trusted comment, and only then the version named in the
// trusted comment.
Result<void> verify_package(std::span<std::uint8_t const> package, SignatureCheck const& check);

// The same for a package in a file: a prehashed signature is checked
// against the file's digest (computed while it was downloaded, or read
// through once), a signature over the bytes against a memory map of the
// file. The file's reading faults come with ErrorKind::Signature too.
Result<void> verify_package(PackageFile const& package, SignatureCheck const& check);

// The version a signature's trusted comment names (its first "version:"
// field), as written; nothing for a signature that does not parse or names
// none. The comment is believed only once verify_package accepted it.
std::optional<std::string> signed_version(std::string_view signature);

// The same with the update record's signature, public key, version and
// signed-version switch.
Result<void> verify(UpdateRecord const& record, std::span<std::uint8_t const> package);
Result<void> verify(UpdateRecord const& record, PackageFile const& package);

}
