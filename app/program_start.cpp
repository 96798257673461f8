/*
 * Turns the command line into a run of the window program: it parses at most one file, reads the
 * upload settings and stops on a bad one, then asks InstanceChannel whether an instance already
 * running takes the file. Only when this start is the first does it fill WindowOptions and enter
 * the loop. The channel lives on this function's stack for the whole loop, so later starts can
 * keep handing files over to it.
 */
#include "app/program_start.h"

#include "app/instance_channel.h"
#include "app/window_program.h"
#include "config/upload_settings.h"
#include "ui/message_box.h"

#include <cstdio>
#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tovelin {

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitBadSetting = 78;
constexpr int kExitNoAnswer = 1;

void tellOnStandardError(const QString& text)
{
    std::fputs(("tovelin: " + text + "\n").toLocal8Bit().constData(), stderr);
}

// `tovelin [[--] FILE]`: at most one file, and no options.
struct WindowCommandLine
{
    QString file; // empty for none
    QString error;
};

WindowCommandLine parseArguments(const QStringList& arguments)
{
    WindowCommandLine line;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A first "--" ends the options, so a file named "-x" is given as "-- -x"; a second "--"
        // after it is taken as a file name, and a lone "-" is always a file.
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) &&
                   argument != QLatin1String("-")) {
            line.error = QStringLiteral("unknown option ") + argument;
            return line;
        } else if (!line.file.isEmpty()) {
            line.error = QStringLiteral("one file at a time");
            return line;
        } else {
            // Made absolute because it may be handed to another instance, which has a working
            // folder of its own.
            line.file = QFileInfo(argument).absoluteFilePath();
        }
    }
    return line;
}

} // namespace

int startWindowProgram(const QStringList& arguments, std::string_view builtInUrl,
                       const std::function<void(TForm1&)>& beforeLoop)
{
    const WindowCommandLine line = parseArguments(arguments);
    if (!line.error.isEmpty()) {
        tellOnStandardError(line.error + QStringLiteral("\nUsage: tovelin [[--] FILE]"));
        return kExitUsage;
    }

    // A bad setting stops the program: the files must not go to a host nobody chose.
    const UploadSettings settings =
        readUploadSettings(builtInUrl, std::nullopt, systemSettingsSources());
    if (!settings.error.empty()) {
        const QString text = QString::fromStdString(settings.error);
        tellOnStandardError(text);
        showMessageBox(QMessageBox::Critical, text);
        return kExitBadSetting;
    }

    // Must outlive runWindowProgram, since options.channel points at it until the loop ends.
    InstanceChannel channel(InstanceChannel::userChannelName());
    switch (channel.start(line.file)) {
    case InstanceChannel::Start::HandedOver:
        return 0;
    case InstanceChannel::Start::NoAnswer:
        tellOnStandardError(QStringLiteral("the running window does not answer"));
        return kExitNoAnswer;
    case InstanceChannel::Start::First:
        break;
    }

    WindowOptions options;
    // Reached only when readUploadSettings reported no error for this URL.
    options.endpoint = *Endpoint::parse(settings.url);
    options.copyLink = settings.copyLink;
    // The About window gets a link of its own only when the configured URL is not the built-in
    // one.
    if (settings.url != builtInUrl) {
        options.website = QUrl(QString::fromStdString(options.endpoint.linkPrefix()));
    }
    options.historyFile = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/tovelin/history");
    options.firstFile = line.file;
    options.channel = &channel;
    return runWindowProgram(options, beforeLoop);
}

} // namespace tovelin
