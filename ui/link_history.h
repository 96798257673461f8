#pragma once

#include <QList>
#include <QString>

namespace tovelin {

// The latest download links, newest first, each with the name of the file it leads to;
// kept in a file so the list outlives the run. The file is replaced whole on every change,
// never left half written. One that cannot be read as such a list, damaged or written by
// something else, counts as empty and is replaced by the next change.
class LinkHistory
{
public:
    struct Entry
    {
        QString fileName;
        QString link;
        bool operator==(const Entry&) const = default;
    };

    static constexpr int kMaxEntries = 10;

    LinkHistory() = default;
    // The list kept in `path`; with an empty path it lives only for the run.
    explicit LinkHistory(QString path);

    const QList<Entry>& entries() const { return m_entries; }

    // Puts the link first, drops an older entry with the same link and the oldest beyond
    // the limit, and saves. Returns whether the file took it.
    bool add(const Entry& entry);

    // The list a file's text holds, or nothing when the text is not such a list.
    static QList<Entry> parse(const QByteArray& text);
    static QByteArray serialise(const QList<Entry>& entries);

private:
    QString m_path;
    QList<Entry> m_entries;
};

} // namespace tovelin
