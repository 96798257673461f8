#include "ui/link_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

namespace tovelin {

namespace {

constexpr QByteArrayView kFirstLine = "tovelin link history 1";
// Ten entries of links and names far longer than any real one; a larger file is not ours
// and is not read whole.
constexpr qint64 kLargestFile = qint64{256} * 1024;
constexpr qsizetype kLongestField = qsizetype{8} * 1024;

bool isLink(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

LinkHistory::LinkHistory(QString path) : m_path(std::move(path))
{
    if (m_path.isEmpty()) {
        return;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    m_entries = parse(file.read(kLargestFile + 1));
}

QList<LinkHistory::Entry> LinkHistory::parse(const QByteArray& text)
{
    if (text.size() > kLargestFile) {
        return {};
    }
    const QList<QByteArray> lines = text.split('\n');
    // The first line names the format; the text ends with a line break.
    if (lines.size() < 2 || lines.front() != kFirstLine || !lines.back().isEmpty()) {
        return {};
    }
    QList<Entry> entries;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        if (fields.size() != 2 || entries.size() == kMaxEntries ||
            fields[0].size() > kLongestField || fields[1].size() > kLongestField) {
            return {};
        }
        Entry entry{QString::fromUtf8(QByteArray::fromPercentEncoding(fields[0])),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(fields[1]))};
        if (entry.fileName.isEmpty() || !isLink(entry.link)) {
            return {};
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

QByteArray LinkHistory::serialise(const QList<Entry>& entries)
{
    QByteArray text = kFirstLine.toByteArray() + '\n';
    for (const Entry& entry : entries) {
        // Percent-encoded, a name may hold tabs and line breaks like any file name.
        text += entry.fileName.toUtf8().toPercentEncoding() + '\t' +
                entry.link.toUtf8().toPercentEncoding() + '\n';
    }
    return text;
}

bool LinkHistory::add(const Entry& entry)
{
    // What could not be read back is not kept.
    if (entry.fileName.toUtf8().toPercentEncoding().size() > kLongestField ||
        entry.link.toUtf8().toPercentEncoding().size() > kLongestField) {
        return false;
    }
    m_entries.removeIf([&](const Entry& old) { return old.link == entry.link; });
    m_entries.prepend(entry);
    if (m_entries.size() > kMaxEntries) {
        m_entries.resize(kMaxEntries);
    }
    if (m_path.isEmpty()) {
        return true;
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(serialise(m_entries));
    return file.commit();
}

} // namespace tovelin
