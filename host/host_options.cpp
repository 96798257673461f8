/*
 * Turns command-line arguments into HostOptions, throwing Failure with a usage message at the
 * first bad argument. parseHostOptions walks the arguments once, taking each option's value
 * through takeValue in either spelling. It then checks how the options combine: TLS certificate
 * and key together, S3 settings only with an s3 store, an endpoint for that store, and not both
 * --data and --store. A repeated option overrides its earlier value. The remaining functions check
 * single values, pick the default data folder from the environment and give the help text.
 */
#include "host/host_options.h"

#include "base/digits.h"
#include "base/failure.h"
#include "host/store/s3_bucket_address.h"

#include <charconv>
#include <limits>

namespace tovelin {
namespace {

// "--name VALUE" or "--name=VALUE"; advances i past what it took.
bool takeValue(std::span<const std::string_view> args, std::size_t& i, std::string_view name,
               std::string& value)
{
    // "--max-store 2G" takes the next argument and advances i by one; "--max-store=2G" takes "2G"
    // and leaves i. The '=' check keeps "--listenx" from matching "--listen"; "--data=" yields an
    // empty value.
    const std::string_view arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) {
            throw Failure(std::string(name) + " needs a value");
        }
        value = args[++i];
        return true;
    }
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

} // namespace

// "[::1]:8080" gives host "::1"; "localhost:8080" splits at the last colon. Empty brackets or an
// empty host are refused.
void parseListenAddress(std::string_view text, std::string& host, std::uint16_t& port)
{
    const auto bad = [&]() {
        return Failure("--listen wants ADDR:PORT or [IPv6]:PORT, not \"" + std::string(text) +
                       "\"");
    };
    std::string_view hostPart;
    std::string_view portPart;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            throw bad();
        }
        hostPart = text.substr(1, close - 1);
        // Skips the "]:" pair.
        portPart = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            throw bad();
        }
        hostPart = text.substr(0, colon);
        portPart = text.substr(colon + 1);
        // "::1:80" leaves "::1" as host, which still holds a colon and is refused.
        if (hostPart.find(':') != std::string_view::npos) {
            throw bad(); // an IPv6 address needs its brackets
        }
    }
    const std::optional<std::uint16_t> value = parseDigits<std::uint16_t>(portPart);
    if (hostPart.empty() || !value) {
        throw bad();
    }
    host = hostPart;
    port = *value;
}

// Leading digits, then at most one K, M, G or T: "500M" gives 500 << 20 = 524288000. Lowercase
// units, longer suffixes such as "5MB", signs and values that overflow after the shift are
// refused.
std::uint64_t parseSize(std::string_view text, std::string_view option)
{
    std::uint64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    const std::string_view suffix(end, static_cast<std::size_t>(last - end));
    static constexpr std::string_view kUnits = "KMGT";
    const std::size_t unit =
        suffix.size() == 1 ? kUnits.find(suffix.front()) : std::string_view::npos;
    // K is index 0, giving shift 10; each later unit adds 10, so T shifts by 40.
    int shift = unit == std::string_view::npos ? 0 : 10 * static_cast<int>(unit + 1);
    if (text.empty() || error != std::errc() || (!suffix.empty() && shift == 0) ||
        (shift != 0 && value > (std::numeric_limits<std::uint64_t>::max() >> shift))) {
        throw Failure(std::string(option) + " wants a size such as 500M or 2G, not \"" +
                      std::string(text) + "\"");
    }
    return value << shift;
}

namespace {

// A count of things: a number and nothing else.
std::size_t parseCount(const std::string& value, std::string_view option)
{
    // Zero passes here; only --max-connections refuses it.
    const std::optional<std::size_t> count = parseDigits<std::size_t>(value);
    if (!count) {
        throw Failure(std::string(option) + " wants a number, not \"" + value + "\"");
    }
    return *count;
}

} // namespace

HostOptions parseHostOptions(std::span<const std::string_view> args)
{
    HostOptions options;
    S3StoreSettings s3;
    bool s3Given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string value;
        // --help sets a flag but parsing goes on, so a later bad argument still throws.
        if (args[i] == "--help" || args[i] == "-h") {
            options.showHelp = true;
        } else if (takeValue(args, i, "--listen", value)) {
            parseListenAddress(value, options.listenHost, options.listenPort);
        } else if (takeValue(args, i, "--data", value)) {
            if (value.empty()) {
                throw Failure("--data needs a folder");
            }
            options.dataDir = value;
        } else if (takeValue(args, i, "--store", value)) {
            if (!S3StoreLocation::matches(value)) {
                throw Failure("--store wants s3://BUCKET/PREFIX, not \"" + value + "\"");
            }
            // The parsed location is not kept; the raw text is stored and parsed again below.
            S3StoreLocation::parse(value);
            s3.location = value;
        } else if (takeValue(args, i, "--s3-endpoint", value)) {
            s3.endpoint = value;
            s3Given = true;
        } else if (takeValue(args, i, "--s3-region", value)) {
            if (value.empty()) {
                throw Failure("--s3-region needs a region");
            }
            s3.region = value;
            s3Given = true;
        } else if (takeValue(args, i, "--s3-credentials", value)) {
            if (value.empty()) {
                throw Failure("--s3-credentials needs a file");
            }
            s3.credentialsFile = value;
            s3Given = true;
        } else if (args[i] == "--s3-virtual-host") {
            s3.virtualHost = true;
            s3Given = true;
        } else if (takeValue(args, i, "--tls-cert", value)) {
            options.tlsCertificate = value;
        } else if (takeValue(args, i, "--tls-key", value)) {
            options.tlsKey = value;
        } else if (takeValue(args, i, "--max-per-address", value)) {
            options.maxPerAddress = parseCount(value, "--max-per-address");
        } else if (takeValue(args, i, "--max-connections", value)) {
            options.maxConnections = parseCount(value, "--max-connections");
            if (options.maxConnections == 0) {
                throw Failure("--max-connections wants at least 1");
            }
        } else if (takeValue(args, i, "--max-store", value)) {
            options.maxStore = parseSize(value, "--max-store");
        } else if (takeValue(args, i, "--max-upload-per-hour", value)) {
            options.maxUploadPerHour = parseSize(value, "--max-upload-per-hour");
        } else if (takeValue(args, i, "--keep-days", value)) {
            const std::optional<unsigned> days = parseDigits<unsigned>(value);
            // 36500 days is 100 years of 365 days.
            if (!days || *days > 36500) {
                throw Failure("--keep-days wants a number of days, not \"" + value + "\"");
            }
            options.keepDays = *days;
        } else {
            throw Failure("unknown argument \"" + std::string(args[i]) +
                          "\"; see tovelin-host --help");
        }
    }
    // Exactly one of the two given is an error; neither means plain HTTP.
    if (options.tlsCertificate.empty() != options.tlsKey.empty()) {
        throw Failure("--tls-cert and --tls-key go together");
    }
    if (s3.location.empty()) {
        // s3Given covers the endpoint, region, credentials and virtual-host options, not --store
        // itself.
        if (s3Given) {
            throw Failure("the --s3-... options go with --store s3://BUCKET/PREFIX");
        }
        return options;
    }
    if (s3.endpoint.empty()) {
        throw Failure("--store s3://... needs --s3-endpoint URL");
    }
    // A malformed endpoint is refused with the other usage errors, before anything starts.
    [[maybe_unused]] const S3BucketAddress address(
        s3.endpoint, S3StoreLocation::parse(s3.location).bucket, s3.region, s3.virtualHost);
    // An empty dataDir means --data was not given, since an empty --data value is refused above.
    if (!options.dataDir.empty()) {
        throw Failure("--data and --store are two places for the uploads; give one");
    }
    options.s3Store = s3;
    return options;
}

// XDG_DATA_HOME=/srv/data gives /srv/data/tovelin-host; without it, HOME=/home/u gives
// /home/u/.local/share/tovelin-host. A relative HOME is skipped too.
std::filesystem::path defaultDataDir(const char* xdgDataHome, const char* home)
{
    // XDG base directory rules: a relative XDG_DATA_HOME is invalid and ignored.
    if (xdgDataHome != nullptr && std::filesystem::path(xdgDataHome).is_absolute()) {
        return std::filesystem::path(xdgDataHome) / "tovelin-host";
    }
    if (home != nullptr && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".local" / "share" / "tovelin-host";
    }
    throw Failure("no data folder: set HOME or XDG_DATA_HOME, or pass --data DIR");
}

std::string hostUsage()
{
    // The limits and timings here are written out by hand, so changing the defaults in
    // ConnectionRules or elsewhere leaves this text out of date.
    return "Usage: tovelin-host [--listen ADDR:PORT] [--data DIR]\n"
           "                    [--tls-cert FILE --tls-key FILE] [--max-per-address N]\n"
           "                    [--max-connections N]\n"
           "                    [--max-store SIZE] [--keep-days N] [--max-upload-per-hour SIZE]\n"
           "                    [--store s3://BUCKET/PREFIX --s3-endpoint URL [--s3-region R]\n"
           "                     [--s3-credentials FILE] [--s3-virtual-host]]\n"
           "\n"
           "A small file host for Tovelin. POST /upload/ takes a multipart/form-data body\n"
           "with a \"file\" part of up to 51200 KB and answers 302 with the location\n"
           "/upload/ID; GET /ID returns the file under its original name.\n"
           "\n"
           "  --listen ADDR:PORT  where to accept connections (default localhost:8080,\n"
           "                      every address \"localhost\" has; [::1]:PORT for IPv6;\n"
           "                      port 0 picks a free one)\n"
           "  --data DIR          where uploads are kept (default\n"
           "                      $XDG_DATA_HOME/tovelin-host or ~/.local/share/tovelin-host)\n"
           "                      (an empty or new folder, or one a host made before;\n"
           "                      several hosts may share one)\n"
           "  --store s3://BUCKET/PREFIX\n"
           "                      keep uploads in an S3-compatible object store instead,\n"
           "                      one object each under PREFIX (several hosts may share it)\n"
           "  --s3-endpoint URL   the store's address (http://HOST:PORT, https://HOST)\n"
           "  --s3-region R       the region requests are signed for (default us-east-1)\n"
           "  --s3-credentials FILE\n"
           "                      a file setting aws_access_key_id and\n"
           "                      aws_secret_access_key (default: the environment's\n"
           "                      AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY)\n"
           "  --s3-virtual-host   name the bucket in the host name, not the path\n"
           "  --tls-cert FILE     serve HTTPS with this PEM certificate chain ...\n"
           "  --tls-key FILE      ... and this PEM private key\n"
           "  --max-per-address N connections one client address may hold at once\n"
           "                      (default 64, an IPv6 client counted by its /64; 0 for\n"
           "                      no limit, e.g. behind a proxy); past it 429\n"
           "  --max-connections N connections of all clients together (default 16384);\n"
           "                      past it 503\n"
           "  --max-store SIZE    room all stored uploads may take (500M, 20G...); an\n"
           "                      upload that would pass it gets 507 (default: no limit)\n"
           "  --keep-days N       uploads older than N days answer 404 and are removed\n"
           "                      (default 0: kept for ever)\n"
           "  --max-upload-per-hour SIZE\n"
           "                      bytes one address (an IPv6 /64) may upload in any hour;\n"
           "                      past it 429 with Retry-After (default: no limit)\n"
           "  --help              show this text\n"
           "\n"
           "A request head must arrive within 20 s, and a transfer may not fall below\n"
           "1 KB/s over 20 s. Stops on SIGINT or SIGTERM: accepting ends at once, uploads\n"
           "under way get 10 s to finish. Uploads stay in DIR across restarts; a 302 is\n"
           "sent only once the upload is on disk (in the object store: once the store has\n"
           "confirmed the whole object).\n";
}

} // namespace tovelin
