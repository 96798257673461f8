// The window program for the desktop tests and the screenshots, with the two things a
// test cannot do from outside: the open-file dialog answers with the path written in the
// file named on the command line (read afresh each time the button is pressed), and the
// upload goes to a loopback server in this process that reads the whole body and answers
// 200 with a short body, so the bar ends full.
//
// With --commands it also takes a person's actions as lines on its standard input, for a
// desktop whose pointer a test cannot move (a headless Wayland compositor has no input
// devices): "press" (the choose button), "ok" (the open box's button), "about", "menu"
// (the window's menu with its second item selected), "close-menu", "minimize" (the main
// window's title button).
//
// Usage: desktop_driver CHOICE_FILE [--commands]
#include "app/window_program.h"
#include "tests/support/loopback_server.h"
#include "ui/Unit1.h"
#include "upload/http/endpoint.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

namespace {

// What a command does; each runs from the event loop, so one that opens a modal box does
// not hold up the commands after it.
void act(const std::string& command, tovelin::TForm1& form1)
{
    if (command == "press") {
        form1.sButton1->click();
    } else if (command == "ok") {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->button(QMessageBox::Ok)->click();
        }
    } else if (command == "about") {
        form1.N1->trigger();
    } else if (command == "menu") {
        form1.PopupMenu1->popup(form1.mapToGlobal(QPoint(40, 60)));
        form1.PopupMenu1->setActiveAction(form1.N2);
    } else if (command == "close-menu") {
        form1.PopupMenu1->close();
    } else if (command == "minimize") {
        if (auto* button = form1.findChild<QAbstractButton*>(QStringLiteral("minimizeButton"))) {
            button->click();
        }
    } else {
        std::fprintf(stderr, "desktop_driver: unknown command %s\n", command.c_str());
    }
}

// Reads commands, one a line, from standard input for as long as the program runs.
void takeCommands(tovelin::TForm1& form1)
{
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &form1);
    auto pending = std::make_shared<std::string>();
    QObject::connect(input, &QSocketNotifier::activated, &form1, [&form1, input, pending] {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input->setEnabled(false);
            return;
        }
        pending->append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending->find('\n'); end != std::string::npos; end = pending->find('\n')) {
            const std::string command = pending->substr(0, end);
            pending->erase(0, end + 1);
            QTimer::singleShot(0, &form1, [command, &form1] { act(command, form1); });
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const bool commands = argc == 3 && std::string(argv[2]) == "--commands";
    if (argc != 2 && !commands) {
        std::fputs("usage: desktop_driver CHOICE_FILE [--commands]\n", stderr);
        return 64;
    }
    const std::string choiceFile = argv[1];
    using tovelin::test::Step;
    tovelin::test::LoopbackServer server(
        {{Step::readRequest(), Step::send(tovelin::test::reply("HTTP/1.1 200 OK", {}, "stored")),
          Step::close()}},
        {.repeatLastScript = true, .keepReceived = 0});
    const auto endpoint =
        tovelin::Endpoint::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/upload/");
    return tovelin::runWindowProgram(*endpoint, [&](tovelin::TForm1& form1) {
        if (commands) {
            takeCommands(form1);
        }
        form1.OpenDialog1.setRunner([choiceFile](QFileDialog&) -> std::optional<QString> {
            std::ifstream in(choiceFile);
            std::string path;
            if (!std::getline(in, path) || path.empty()) {
                return std::nullopt;
            }
            return QFile::decodeName(path.c_str());
        });
    });
}
