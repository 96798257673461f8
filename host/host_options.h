#pragma once

#include "host/store/s3_store_settings.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovelin {

// What the command line asks of the host.
struct HostOptions
{
    std::string listenHost = "localhost"; // a name or a numeric address, without brackets
    std::uint16_t listenPort = 8080;      // 0 picks a free port
    std::filesystem::path dataDir;        // empty: defaultDataDir()
    std::filesystem::path tlsCertificate; // with tlsKey: serve HTTPS
    std::filesystem::path tlsKey;
    std::size_t maxPerAddress = 64;         // connections one client address may hold; 0: no limit
    std::size_t maxConnections = 16'384;    // connections of all clients together
    std::uint64_t maxStore = 0;             // bytes all stored uploads may take; 0: no limit
    unsigned keepDays = 0;                  // days an upload is kept; 0: for ever
    std::uint64_t maxUploadPerHour = 0;     // bytes one address may upload an hour; 0: no limit
    std::optional<S3StoreSettings> s3Store; // uploads in an object store, not a folder
    bool showHelp = false;
};

// Reads the arguments after the program name. Throws Failure, whose message says what is
// wrong, for an unknown option, a missing value, a malformed address or number, or only
// one of --tls-cert and --tls-key, an --s3-... option without --store s3://..., --store
// without --s3-endpoint, or --store beside --data.
HostOptions parseHostOptions(std::span<const std::string_view> args);

// "500", "64K", "100M", "2G", "1T" (powers of 1024) in bytes. Throws Failure naming
// `option` when it is none of those or does not fit.
std::uint64_t parseSize(std::string_view text, std::string_view option);

// "ADDR:PORT", "[IPv6]:PORT". Throws Failure when it is not one of those.
void parseListenAddress(std::string_view text, std::string& host, std::uint16_t& port);

// $XDG_DATA_HOME/tovelin-host, else ~/.local/share/tovelin-host. The arguments are the
// environment's values, null when unset. Throws Failure when neither gives an absolute path.
std::filesystem::path defaultDataDir(const char* xdgDataHome, const char* home);

// The text --help prints.
std::string hostUsage();

} // namespace tovelin
