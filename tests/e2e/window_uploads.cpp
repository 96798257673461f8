/*
 * Runs the window program and, inside its callback, answers the open-file dialog with each path in
 * turn, clicks the button, waits for uploadEnded and keeps the text of Edit1. It then closes the
 * form from the event loop. BoxAnswerer collects message boxes, and each one seen counts as a
 * failure.
 */
#include "tests/e2e/window_uploads.h"

#include "app/window_program.h"
#include "tests/support/qt_test_support.h"
#include "ui/Unit1.h"
#include "upload/http/endpoint.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

namespace tovelin::test {

using namespace std::chrono_literals;

std::vector<std::string> uploadThroughWindow(const std::string& uploadUrl,
                                             const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::string> links;
    BoxAnswerer boxes;
    const int code = runWindowProgram(*Endpoint::parse(uploadUrl), [&](TForm1& form1) {
        for (const std::filesystem::path& path : paths) {
            const QString chosen = QFile::decodeName(path.c_str());
            form1.OpenDialog1.setRunner(
                [chosen](QFileDialog&) -> std::optional<QString> { return chosen; });
            // A fresh spy for each file, so a count of 1 means this upload ended.
            QSignalSpy ended(&form1, &TForm1::uploadEnded);
            form1.sButton1->click();
            EXPECT_TRUE(waitFor([&] { return ended.count() == 1; }, 300s))
                << "no outcome for " << path;
            // The link box is read even when the wait timed out.
            links.push_back(form1.Edit1->text().toStdString());
        }
        // singleShot with 0 defers the close to the event loop after the callback has returned.
        QTimer::singleShot(0, &form1, [&form1] { form1.close(); });
    });
    EXPECT_EQ(code, 0);
    for (const SeenBox& box : boxes.seen()) {
        ADD_FAILURE() << "unexpected box: " << box.text.toStdString();
    }
    return links;
}

} // namespace tovelin::test
