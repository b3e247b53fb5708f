#pragma once

// The real `minisign` tool as an independent signer for tests: throwaway key
// pairs made at test time (without a password) and signatures in either of
// its formats.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::test {

struct CommandResult {
    int status { -1 }; // exit status, or -1 when the program did not run or end normally
    std::string output; // standard output and standard error together
};

// Runs `argv` (argv[0] searched on the executable search path) with standard
// input from /dev/null and waits for it.
CommandResult run_command(std::vector<std::string> const& argv);

enum class SignatureFormat {
    // minisign's default: the signature covers the BLAKE2b-512 digest ("ED").
    Prehashed,
    // `-l`: the signature covers the file itself ("Ed").
    Legacy,
};

class MinisignKey {
public:
    // Generates a key pair with `minisign -G -W` in `directory`, under the
    // file names "NAME.pub" and "NAME.key". Aborts the test program if
    // minisign fails.
    MinisignKey(std::filesystem::path const& directory, std::string const& name = "minisign");

    std::filesystem::path const& public_key_file() const { return m_public_key_file; }
    std::filesystem::path const& secret_key_file() const { return m_secret_key_file; }
    // The public-key file's text, and its Base64 as the configuration
    // record holds it.
    std::string public_key_text() const;
    std::string public_key_base64() const;

    // Signs `file` with `minisign -S`; returns the signature file's text.
    std::string sign(std::filesystem::path const& file, SignatureFormat format = SignatureFormat::Prehashed,
        std::optional<std::string> const& trusted_comment = std::nullopt) const;
    // The same, as Base64 as a manifest carries it.
    std::string sign_base64(std::filesystem::path const& file, SignatureFormat format = SignatureFormat::Prehashed,
        std::optional<std::string> const& trusted_comment = std::nullopt) const;

private:
    std::filesystem::path m_public_key_file;
    std::filesystem::path m_secret_key_file;
};

}
