/*
 * Builds the main window and routes an upload through it. The button's dialog, a file dropped on
 * the window and a path handed in all reach uploadFile, which lets an UploadJob check the file,
 * shows its size and passes the job to the UploadRunner. The runner's work events drive the
 * progress bar, and its outcome comes back to showOutcome, which fills the link box, keeps a new
 * link under the name uploadFile stored, and emits uploadEnded. The runner is deleted before the
 * child widgets its handlers write to.
 */
#include "ui/Unit1.h"

#include "base/failure.h"
#include "ui/after_first_paint.h"
#include "ui/app_icons.h"
#include "ui/failure_box.h"
#include "ui/message_box.h"
#include "ui/progress_gauge.h"
#include "ui/taskbar_group.h"
#include "ui/tray_icon.h"
#include "ui/upload_runner.h"
#include "ui/window_font.h"
#include "ui/window_frame.h"
#include "ui/window_label.h"
#include "upload/body/size_check.h"
#include "upload/http/proxy_environment.h"
#include "upload/http/work_events.h"
#include "upload/upload_job.h"
#include "upload/upload_outcome.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QUrl>

namespace tovelin {

namespace {

constexpr int kClientWidth = 273;
constexpr int kClientHeight = 81;
constexpr int kSizeLabelHeight = 16;

// Bodies stay far below 2 GiB; a count that would not fit still must not wrap.
int toBarValue(std::int64_t count)
{
    // Clamps rather than casts: a count of 3000000000 becomes 2147483647 instead of wrapping to a
    // negative bar value.
    return static_cast<int>(std::clamp<std::int64_t>(count, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

TWorkMode windowWorkMode(WorkMode mode)
{
    // Any mode other than Read is reported as a write.
    return mode == WorkMode::Read ? TWorkMode::wmRead : TWorkMode::wmWrite;
}

void setTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

} // namespace

// Offers minimize and close but no maximize button; the HTTP client is made here with default TLS
// trust and the process's proxy settings, and is shared with the upload runner below.
TForm1::TForm1(const Endpoint& endpoint, ExchangeLimits limits, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      IdHTTP1(
          std::make_shared<HttpClient>(endpoint, limits, TlsTrust{}, proxyEnvironmentOfProcess()))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tovelin"));
    // The full-size icon, for the taskbar and the window switcher, once the window is drawn.
    setWindowIcon(titleIconImage());
    // The helper is parented to the window and deletes itself once the icon has been swapped.
    new AfterFirstPaint(*this, [this] { setWindowIcon(windowIconImage()); });
    setFont(windowFont(11));
    setAcceptDrops(true);
    m_frame = new WindowFrame(this, WindowFrame::Buttons::MinimizeAndClose);
    // Every control below is a child of this client area, so their coordinates are relative to its
    // 273 by 81 pixels.
    QWidget* client = m_frame->addClientArea(QSize(kClientWidth, kClientHeight));

    Edit1 = new QLineEdit(client);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(4, 4, 185, 21);
    Edit1->setFont(windowFont(11));
    // Fixed black on white, whatever palette the system theme supplies.
    setTextColour(Edit1, QPalette::Text, Qt::black);
    setTextColour(Edit1, QPalette::Base, Qt::white);
    // Files dropped on the link box go to the window, which uploads them.
    Edit1->setAcceptDrops(false);

    sButton1 = new QPushButton(QStringLiteral("Выбрать"), client);
    sButton1->setObjectName(QStringLiteral("sButton1"));
    sButton1->setGeometry(192, 4, 75, 21);

    ProgressBar1 = new ProgressGauge(client);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(4, 36, 265, 17);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);

    sLabel1 = makeLabel(client, QStringLiteral("sLabel1"), QStringLiteral("Размер файла:"),
                        QRect(4, 60, 113, 16), windowFont(13, true));
    sLabel2 = makeLabel(client, QStringLiteral("sLabel2"), QString(),
                        QRect(120, 60, 0, kSizeLabelHeight), windowFont(13, true));

    setTabOrder(Edit1, sButton1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // Each item runs its handler through runHandler, as the button does, so a failure inside it
    // shows the program's failure box.
    const auto addItem = [this](const char* name, const QString& caption,
                                void (TForm1::*handler)()) {
        QAction* item = PopupMenu1->addAction(caption);
        item->setObjectName(QString::fromLatin1(name));
        connect(item, &QAction::triggered, this,
                [this, handler] { runHandler([&] { (this->*handler)(); }); });
        return item;
    };
    N1 = addItem("N1", QStringLiteral("О программе"), &TForm1::N1Click);
    N2 = addItem("N2", QStringLiteral("Свернуть"), &TForm1::N2Click);
    N3 = addItem("N3", QStringLiteral("Развернуть"), &TForm1::N3Click);
    N4 = addItem("N4", QStringLiteral("Выход"), &TForm1::N4Click);
    // The recent-links submenu is inserted into the tray menu as item N5, which fillRecentLinks
    // enables only while the history has entries.
    PopupMenu2 = new QMenu(QStringLiteral("Последние ссылки"), PopupMenu1);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    PopupMenu2->setToolTipsVisible(true);
    N5 = PopupMenu1->addMenu(PopupMenu2);
    N5->setObjectName(QStringLiteral("N5"));
    // Filled from the still empty history, so N5 starts disabled; setLinkHistory refills it later.
    fillRecentLinks();

    TrayIcon1 = new TrayIcon(PopupMenu1, this);
    // Clicking a tray notification brings the window back, as the Развернуть item does.
    connect(TrayIcon1, &QSystemTrayIcon::messageClicked, this, [this] { N3Click(); });

    // Right-clicks on the background, the labels, the button and the bar reach the window;
    // the link box answers them itself with its edit menu, the title bar with the window
    // menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(mapToGlobal(at)); });

    connect(sButton1, &QPushButton::clicked, this,
            [this] { runHandler([this] { sButton1Click(); }); });

    // The runner reports through three callbacks: the start of work with its total, progress, and
    // the final outcome; the first two feed the progress bar, the third showOutcome.
    m_uploads = new UploadRunner(
        IdHTTP1,
        {[this](WorkMode mode, std::int64_t countMax) {
             IdHTTP1WorkBegin(windowWorkMode(mode), countMax);
         },
         [this](WorkMode mode, std::int64_t count) { IdHTTP1Work(windowWorkMode(mode), count); },
         [this](const UploadOutcome& outcome) {
             showOutcome(outcome);
         }},
        this);
}

TForm1::~TForm1()
{
    // Before the components go: the runner's handlers write into them.
    delete m_uploads;
}

bool TForm1::uploadRunning() const
{
    return m_uploads->busy();
}

void TForm1::sButton1Click()
{
    // A cancelled dialog gives no path, and nothing happens.
    const auto path = OpenDialog1.execute(this);
    if (!path) {
        return;
    }
    uploadFile(*path);
}

void TForm1::uploadFile(const QString& path)
{
    // The path is turned into the local file name encoding for the job; the job may already be
    // settled before any upload, when the file was refused or could not be opened.
    auto upload = std::make_unique<UploadJob>(QFile::encodeName(path).toStdString());
    if (const auto& settled = upload->settled()) {
        // A refused file gets a plain message box and no upload; any other settled outcome is
        // thrown.
        if (settled->kind == UploadOutcome::Kind::Refused) {
            showMessageBox(QMessageBox::NoIcon, QString::fromStdString(settled->text));
            return;
        }
        // The open failure goes to the program's failure box, like any failed handler.
        throw Failure(settled->text);
    }
    // The size is shown with the locale's decimal separator, and the label is resized to its new
    // text at the fixed height.
    sLabel2->setText(QString::fromStdString(
        sizeText(upload->byteSize(), QLocale().decimalPoint().toStdString())));
    sLabel2->resize(sLabel2->sizeHint().width(), kSizeLabelHeight);
    // Kept for keepLink, which names the recent-link entry after it when the outcome arrives.
    m_uploadName = QFileInfo(path).fileName();
    m_uploads->start(std::move(upload));
}

void TForm1::uploadHandedFile(const QString& path)
{
    // The window is restored first, so any box the upload opens appears over it.
    N3Click();
    runHandler([&] { uploadFile(path); });
}

void TForm1::IdHTTP1WorkBegin(TWorkMode /*workMode*/, std::int64_t workCountMax)
{
    // Reset to zero before the maximum changes, so the bar never shows an old position against the
    // new total.
    ProgressBar1->setPosition(0);
    ProgressBar1->setMax(toBarValue(workCountMax));
}

void TForm1::IdHTTP1Work(TWorkMode /*workMode*/, std::int64_t workCount)
{
    ProgressBar1->setPosition(toBarValue(workCount));
}

void TForm1::showOutcome(const UploadOutcome& outcome)
{
    // Only a link or a failure text is written to the box; any other kind leaves it as it was but
    // still ends with uploadEnded.
    if (outcome.kind == UploadOutcome::Kind::Link || outcome.kind == UploadOutcome::Kind::Failure) {
        Edit1->setText(QString::fromStdString(outcome.text));
        // A link longer than the box shows from its start.
        Edit1->setCursorPosition(0);
        if (outcome.kind == UploadOutcome::Kind::Link) {
            keepLink(Edit1->text());
        }
        // The tray message appears only while the window is hidden; a visible window shows the
        // text itself.
        if (!isVisible()) {
            TrayIcon1->notifyOutcome(Edit1->text());
        }
    }
    emit uploadEnded();
}

void TForm1::keepLink(const QString& link)
{
    if (m_copyLink) {
        // The program owns the clipboard while it runs, so the link still pastes once the
        // window is hidden.
        QGuiApplication::clipboard()->setText(link);
    }
    // Every link joins the history, even when copying to the clipboard is switched off.
    m_history.add({m_uploadName, link});
    fillRecentLinks();
}

void TForm1::setLinkHistory(LinkHistory history)
{
    m_history = std::move(history);
    fillRecentLinks();
}

void TForm1::fillRecentLinks()
{
    // Clearing drops the previous items with their connections, so each call rebuilds the whole
    // list from the history.
    PopupMenu2->clear();
    for (const LinkHistory::Entry& entry : m_history.entries()) {
        // The name is shown as it is: an ampersand in it is no accelerator.
        QString caption = entry.fileName;
        // Doubling the ampersand makes a file named A&B.txt show as A&B.txt rather than taking B
        // as an accelerator.
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* item = PopupMenu2->addAction(caption);
        item->setToolTip(entry.link);
        connect(item, &QAction::triggered, this,
                [link = entry.link] { QGuiApplication::clipboard()->setText(link); });
    }
    N5->setEnabled(!m_history.entries().isEmpty());
}

void TForm1::setAboutWindow(AboutWindowMaker make)
{
    m_makeAboutWindow = std::move(make);
}

QWidget* TForm1::aboutWindow()
{
    // The maker is taken out with std::exchange before it runs, so it runs at most once: a maker
    // that returns null leaves no window and is never called again.
    if (m_aboutWindow == nullptr && m_makeAboutWindow) {
        m_aboutWindow = std::exchange(m_makeAboutWindow, {})();
        if (m_aboutWindow != nullptr) {
            // Makes the About window share this window's taskbar entry; the helper is parented to
            // this window.
            new TaskbarGroup(this, m_aboutWindow, this);
        }
    }
    return m_aboutWindow;
}

void TForm1::N1Click()
{
    // Null when no maker was set or it returned none; the menu item then does nothing.
    QWidget* about = aboutWindow();
    if (about == nullptr) {
        return;
    }
    about->show();
    about->raise();
    about->activateWindow();
}

void TForm1::N2Click()
{
    // Without a tray icon nothing could bring a hidden window back: it goes to the
    // taskbar instead.
    if (!TrayIcon1->isPresent()) {
        // Minimizing keeps a taskbar button to restore the window from.
        showMinimized();
        return;
    }
    // Read before hide(), which takes the activation away.
    const bool wasActive = isActiveWindow();
    hide();
    // The focus goes to the program's other window rather than to whatever lies behind.
    if (wasActive && m_aboutWindow != nullptr && m_aboutWindow->isVisible()) {
        m_aboutWindow->activateWindow();
    }
}

void TForm1::N3Click()
{
    if (isMinimized()) {
        // show() alone would leave a minimized window minimized, so that flag is cleared first
        // while the other state bits stay.
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

void TForm1::N4Click()
{
    // Goes through closeEvent, as the title bar's close button does.
    close();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Ends the program at once, whatever the host is doing.
    m_uploads->cancelAll();
    // Accepted unconditionally, even while an upload runs; closed() then tells the program to end.
    event->accept();
    emit closed();
}

std::optional<QString> TForm1::droppedFile(const QMimeData* data)
{
    // Only a single local file is taken: two files, a web link or a folder all give nothing, and
    // the drag is refused.
    if (data == nullptr || !data->hasUrls()) {
        return std::nullopt;
    }
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) {
        return std::nullopt;
    }
    const QString path = urls.front().toLocalFile();
    if (path.isEmpty() || QFileInfo(path).isDir()) {
        return std::nullopt;
    }
    return path;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (droppedFile(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    // Checked on each move as well as on entry, so the drag stays accepted while it crosses the
    // window.
    if (droppedFile(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event)
{
    const auto path = droppedFile(event->mimeData());
    if (!path) {
        return;
    }
    event->acceptProposedAction();
    // The drag source waits for the drop to finish: boxes open only after it has.
    QMetaObject::invokeMethod(
        this, [this, file = *path] { runHandler([&] { uploadFile(file); }); },
        Qt::QueuedConnection);
}

} // namespace tovelin
