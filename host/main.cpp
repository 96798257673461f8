// tovelin-host: the reference file host the window program and tovelin-upload post to.

#include "base/failure.h"
#include "host/expiry_sweeper.h"
#include "host/host_options.h"
#include "host/host_server.h"
#include "host/listen_addresses.h"
#include "host/store/folder_store.h"
#include "host/store/s3_store.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kUsageError = 2;
// Expired uploads already answer 404; the sweep only frees their room.
constexpr auto kSweepInterval = std::chrono::minutes(10);

// Every connection holds a descriptor; the usual soft limit of 1024 would cap the host far
// below what its connection limits allow.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The data folder, or the object store (checked with its credentials before the host
// listens, so that wrong ones stop it at once rather than fail every upload).
std::unique_ptr<tovelin::UploadStore> openStore(const tovelin::HostOptions& options)
{
    const auto keep = std::chrono::days(options.keepDays);
    if (options.s3Store) {
        auto store = std::make_unique<tovelin::S3Store>(*options.s3Store);
        store->keepFor(keep);
        return store;
    }
    const std::filesystem::path dataDir =
        options.dataDir.empty()
            ? tovelin::defaultDataDir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"))
            : options.dataDir;
    auto store = std::make_unique<tovelin::FolderStore>(dataDir);
    store->keepFor(keep);
    return store;
}

int serve(const tovelin::HostOptions& options)
{
    // The signals that end the host are taken by sigwait() below; blocking them before any
    // thread starts keeps them away from the server threads.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    // One access-log line per request: each reaches the log as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const std::unique_ptr<tovelin::UploadStore> store = openStore(options);
    // The first sweep runs at once: uploads that expired while no host ran go first.
    std::optional<tovelin::ExpirySweeper> sweeper;
    if (options.keepDays > 0) {
        sweeper.emplace(*store, kSweepInterval);
    }
    tovelin::ServerSettings settings;
    settings.maxPerAddress = options.maxPerAddress;
    settings.maxConnections = options.maxConnections;
    settings.maxStore = options.maxStore;
    settings.maxUploadPerHour = options.maxUploadPerHour;
    settings.tlsCertificate = options.tlsCertificate;
    settings.tlsKey = options.tlsKey;
    tovelin::HostServer server(*store, settings);
    server.bind(tovelin::resolveListenAddresses(options.listenHost), options.listenPort);
    server.start();
    for (const std::string& url : server.urls()) {
        std::printf("tovelin-host: listening on %s\n", url.c_str());
    }
    std::printf("tovelin-host: files in %s\n", store->where().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    std::printf("tovelin-host: stopping\n");
    std::fflush(stdout);
    server.stop();
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char** argv)
{
    tovelin::HostOptions options;
    try {
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        options = tovelin::parseHostOptions(args);
    } catch (const tovelin::Failure& failure) {
        std::fprintf(stderr, "tovelin-host: %s\n", failure.what());
        return kUsageError;
    }
    if (options.showHelp) {
        std::fputs(tovelin::hostUsage().c_str(), stdout);
        return EXIT_SUCCESS;
    }
    try {
        return serve(options);
    } catch (const tovelin::Failure& failure) {
        std::fprintf(stderr, "tovelin-host: %s\n", failure.what());
        return EXIT_FAILURE;
    }
}
