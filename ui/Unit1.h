#pragma once

#include "ui/link_history.h"
#include "ui/open_file_dialog.h"
#include "upload/http/endpoint.h"
#include "upload/http_client.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPushButton;

namespace tovelin {

class ProgressGauge;
class TrayIcon;
class UploadRunner;
class WindowFrame;
struct UploadOutcome;

// The direction a work event reports, under the names the window's handlers use.
enum class TWorkMode
{
    wmRead,
    wmWrite
};

// The main window: the link box, the choose button, the progress bar and the size
// read-out, with the upload command behind the button.
//
// For tests, every component is public and three seams let them drive the real window:
// - the endpoint and the exchange limits are constructor arguments (a loopback server);
// - OpenDialog1.setRunner() replaces the modal run of the open-file dialog: the runner
//   receives the real, configured QFileDialog and returns the path to use, or nothing for
//   a cancel, e.g. OpenDialog1.setRunner([&](QFileDialog&) { return path; });
// - uploadEnded() is emitted once the outcome of an upload has been applied (never for a
//   superseded or cancelled one), and uploadRunning() tells whether one is under way.
// A failure inside a handler shows the program's failure box, a refused size the
// size box: both are application-modal QMessageBoxes a test can find and close.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(const Endpoint& endpoint, ExchangeLimits limits = {},
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // Makes the About window; called once, when the window is first wanted.
    using AboutWindowMaker = std::function<QWidget*()>;
    // The About window, shown by N1Click; it shares the main window's taskbar entry. It is
    // made on first use, so that nothing of it lies on the way to the first paint.
    void setAboutWindow(AboutWindowMaker make);
    // The About window, made now if it was not yet; null when none was set.
    QWidget* aboutWindow();

    // Whether a new link also goes to the clipboard (it does unless set otherwise).
    void setCopyLink(bool copyLink) { m_copyLink = copyLink; }
    // The recent links "Последние ссылки" offers; a new link is added to them.
    void setLinkHistory(LinkHistory history);
    const LinkHistory& linkHistory() const { return m_history; }

    bool uploadRunning() const;

    // The program's own frame around the client area, which holds every control.
    WindowFrame* frame() const { return m_frame; }

    QLineEdit* Edit1 = nullptr;
    QPushButton* sButton1 = nullptr;
    ProgressGauge* ProgressBar1 = nullptr;
    QLabel* sLabel1 = nullptr;
    QLabel* sLabel2 = nullptr;
    OpenFileDialog OpenDialog1;
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QAction* N4 = nullptr;
    // "Последние ссылки": one item per recent link, named after its file; a click copies it.
    QMenu* PopupMenu2 = nullptr;
    QAction* N5 = nullptr;
    TrayIcon* TrayIcon1 = nullptr;
    std::shared_ptr<HttpClient> IdHTTP1;

public slots:
    // The upload command: choose a file, check its size, upload it. Throws the open
    // failure; the button runs it through the failure box.
    void sButton1Click();
    void IdHTTP1WorkBegin(tovelin::TWorkMode workMode, std::int64_t workCountMax);
    void IdHTTP1Work(tovelin::TWorkMode workMode, std::int64_t workCount);
    void N1Click();
    void N2Click();
    void N3Click();
    void N4Click();
    // A file handed to the program from outside (its command line, a second start): the
    // window comes up and uploads it as if it had been chosen.
    void uploadHandedFile(const QString& path);

signals:
    // The window was closed; the program ends.
    void closed();
    void uploadEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The command from the size check on, for a path chosen in the dialog or dropped.
    void uploadFile(const QString& path);
    void showOutcome(const UploadOutcome& outcome);
    void keepLink(const QString& link);
    void fillRecentLinks();
    static std::optional<QString> droppedFile(const QMimeData* data);

    WindowFrame* m_frame = nullptr;
    UploadRunner* m_uploads = nullptr;
    AboutWindowMaker m_makeAboutWindow;
    QWidget* m_aboutWindow = nullptr;
    bool m_copyLink = true;
    LinkHistory m_history;
    // The name of the file whose upload runs, for its entry in the recent links.
    QString m_uploadName;
};

} // namespace tovelin
