// The window program for the desktop tests and the screenshots, with the two things a
// test cannot do from outside: the open-file dialog answers with the path written in the
// file named on the command line (read afresh each time the button is pressed), and the
// upload goes to a loopback server in this process that reads the whole body and answers
// 200 with a short body, so the bar ends full.
//
// Usage: desktop_driver CHOICE_FILE
#include "app/window_program.h"
#include "tests/support/loopback_server.h"
#include "ui/Unit1.h"
#include "upload/endpoint.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <QApplication>
#include <QFile>
#include <QFileDialog>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: desktop_driver CHOICE_FILE\n", stderr);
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
    return tovelin::runWindowProgram(*endpoint, [&](tovelin::TForm1& form1, tovelin::TForm2&) {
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
