// tovelin-upload: the upload core for scripts and machines without a desktop.
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/terminal_progress.h"
#include "cli/terminal_text.h"
#include "cli/upload_run.h"
#include "config/upload_settings.h"
#include "upload/http/endpoint.h"
#include "upload/http/proxy_environment.h"
#include "upload/http_client.h"

#include <iostream>
#include <optional>

int main(int argc, char** argv)
{
    // Before the console, which hands the interrupt handler a pointer to it.
    tovelin::Cancellation interrupt;
    tovelin::Console console(argc, argv);
    const std::string defaultUrl = TOVELIN_UPLOAD_URL;
    const tovelin::CommandLine line = tovelin::parseCommandLine(console.arguments());
    if (!line.error.empty()) {
        std::cerr << "tovelin-upload: " << tovelin::terminalText(line.error) << "\n"
                  << "Try 'tovelin-upload --help' for more information.\n";
        return tovelin::kExitUsage;
    }
    if (line.help) {
        std::cout << tovelin::usageText(defaultUrl);
        return tovelin::kExitAllLinked;
    }

    // A bad setting stops the run: the files must not go to a host nobody chose.
    const tovelin::UploadSettings settings =
        tovelin::readUploadSettings(defaultUrl, line.url, tovelin::systemSettingsSources());
    if (!settings.error.empty()) {
        std::cerr << "tovelin-upload: " << tovelin::terminalText(settings.error) << "\n";
        return tovelin::kExitBadSetting;
    }

    console.cancelOnInterrupt(interrupt);

    tovelin::HttpClient client(*tovelin::Endpoint::parse(settings.url), {},
                               tovelin::TlsTrust{line.caFile},
                               tovelin::proxyEnvironmentOfProcess());
    std::optional<tovelin::TerminalProgress> progress;
    if (console.progressTerminal()) {
        progress.emplace(stderr);
    }
    const int status = tovelin::uploadFiles(client, line.files, std::cout, std::cerr,
                                            progress ? &*progress : nullptr, interrupt);
    std::cout.flush();
    return status;
}
