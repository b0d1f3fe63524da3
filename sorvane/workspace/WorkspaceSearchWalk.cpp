/*
 * Searches a folder tree, line by line, for a query in Markdown and plain-text files. run walks
 * the tree depth-first with an explicit stack of frames, each holding one folder's sorted listing
 * and a cursor into it. listFolder and kindOf classify entries without following symbolic links,
 * and isExcludedFolder and isSearchableFile prune the walk. readText loads one file as strict
 * UTF-8 and searchText keeps at most lineCap matching lines of it; run folds these into per-file
 * summaries and orders them by match count. The stop flag and the beforeEntry hook are consulted
 * once per entry, so another thread can end the walk between entries.
 */
#include "WorkspaceSearchWalk.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <vector>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folders whose contents are never searched: version control and dependency trees.
bool isExcludedFolder(const QByteArray &name)
{
    static const QSet<QByteArray> excluded = {".git", "node_modules", ".build", "dist", "Pods", ".next", ".svelte-kit"};
    return excluded.contains(name);
}

// Needs a dot after the first byte, so neither a bare ".md" nor a dotless name qualifies; the last
// extension decides, lower-cased, so "a.tar.TXT" counts and "notes.md.bak" does not.
bool isSearchableFile(const QByteArray &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0)
        return false;
    const QByteArray extension = name.mid(dot + 1).toLower();
    return extension == "md" || extension == "markdown" || extension == "mdx" || extension == "txt";
}

// Line ends: LF, VT, FF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    // The range 0x0a to 0x0d covers LF, VT, FF and CR at once.
    return (u >= 0x0a && u <= 0x0d) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Only a folder is ever descended into and only a file is ever read; everything else is passed
// over.
enum class Kind { folder, file, other };

struct Entry {
    QByteArray name;
    Kind kind;
};

// Symbolic links count as "other", as lstat sees them: a walk never follows one.
Kind kindOf(int dirFd, const dirent *entry)
{
    // The type readdir reports is used when the file system fills it in, and only DT_UNKNOWN costs
    // an extra fstatat; links, sockets, devices and the like go straight to other.
    switch (entry->d_type) {
    case DT_DIR:
        return Kind::folder;
    case DT_REG:
        return Kind::file;
    case DT_UNKNOWN:
        break;
    default:
        return Kind::other;
    }
    struct stat status;
    // Looked up relative to the open folder without following links, so a link reports as a link;
    // an entry that vanished since readdir fails the call and is passed over as other.
    if (::fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::other;
    if (S_ISDIR(status.st_mode))
        return Kind::folder;
    return S_ISREG(status.st_mode) ? Kind::file : Kind::other;
}

// The visible entries of one folder in byte order of their names, so every walk of an
// unchanged tree meets its entries in the same order. False when it cannot be listed.
bool listFolder(const QByteArray &path, std::vector<Entry> &entries)
{
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return false;
    // Used only for fstatat in kindOf, and valid only until closedir below.
    const int fd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue; // hidden, and "." and ".."
        entries.push_back({QByteArray(entry->d_name), kindOf(fd, entry)});
    }
    ::closedir(dir);
    // Byte order, not locale order: "B.md" sorts before "a.md" because upper-case bytes are
    // smaller.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return true;
}

// Avoids a doubled slash when the folder already ends in one: "/" and "x" give "/x", while "/home"
// and "x" give "/home/x".
QByteArray childPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

} // namespace

// An empty root or one that cannot be listed yields an empty outcome with capped false, the same
// result as a search with no matches.
WorkspaceSearchWalk::Outcome WorkspaceSearchWalk::run(const QString &root, const QString &query, bool caseSensitive,
                                                      const std::atomic_bool &stop,
                                                      const std::function<void()> &beforeEntry)
{
    Outcome outcome;
    struct Frame {
        QByteArray path;
        std::vector<Entry> entries;
        size_t next = 0;
    };
    // The stack starts with a single frame for the root; each later frame is a folder that has at
    // least one entry.
    std::vector<Frame> stack(1);
    stack.front().path = QFile::encodeName(root);
    if (root.isEmpty() || !listFolder(stack.front().path, stack.front().entries))
        return outcome;

    int filesRead = 0;
    while (!stack.empty()) {
        // A reference into the vector, so it is good only until the stack changes; every branch
        // that pushes or pops ends in continue.
        Frame &frame = stack.back();
        // A finished folder is popped; its parent's cursor already points past it, so the walk
        // resumes with the parent's next entry.
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        // Runs before the stop check, so a hook that sets stop takes effect on this same entry.
        if (beforeEntry)
            beforeEntry();
        if (stop.load(std::memory_order_relaxed))
            break;
        // Checked before taking the next entry of any kind: once fileCap files have been read, any
        // remaining entry, even a folder, ends the walk as capped, while a walk whose last entry
        // was the fileCap-th file finishes uncapped.
        if (filesRead >= fileCap) {
            outcome.capped = true;
            outcome.stoppedAtFileCap = true;
            break;
        }
        // Moved out with a post-increment, so the frame's cursor already points at the next entry.
        const Entry entry = std::move(frame.entries[frame.next++]);
        QByteArray path = childPath(frame.path, entry.name);
        if (entry.kind == Kind::folder) {
            if (isExcludedFolder(entry.name))
                continue;
            Frame child;
            child.path = std::move(path);
            // A folder that cannot be listed is skipped silently, and an empty one is not pushed
            // since it would only be popped again.
            if (listFolder(child.path, child.entries) && !child.entries.empty())
                stack.push_back(std::move(child)); // frame is not used past this point
            continue;
        }
        if (entry.kind != Kind::file || !isSearchableFile(entry.name))
            continue;
        // Counted before reading, so a file that readText rejects still uses up the file cap.
        ++filesRead;
        const std::optional<QString> text = readText(path);
        if (!text)
            continue;
        FileMatches matches = searchText(*text, query, caseSensitive, QUrl::fromLocalFile(QFile::decodeName(path)));
        if (matches.results.isEmpty())
            continue;
        WorkspaceSearchFileSummary summary;
        // The same URL passed to searchText, since searchText stamps it on every result.
        summary.url = matches.results.constFirst().url;
        summary.matchCount = int(matches.results.size());
        summary.countCapped = matches.capped;
        // matchCount is at most lineCap, for example 21 for a file with 30 matching lines, with
        // countCapped set; the snippets are the first snippetCount of those lines in file order.
        summary.snippets = matches.results.mid(0, snippetCount);
        outcome.total += summary.matchCount;
        outcome.capped = outcome.capped || matches.capped;
        outcome.files.append(std::move(summary));
    }

    // Stable, so files with equal counts stay in the byte-sorted depth-first order of the walk.
    std::stable_sort(outcome.files.begin(), outcome.files.end(),
                     [](const WorkspaceSearchFileSummary &a, const WorkspaceSearchFileSummary &b) {
                         return a.matchCount > b.matchCount;
                     });
    return outcome;
}

// Splits the text by hand so that every break character in isLineBreak ends a line; line numbers
// start at 1, and an empty query gives no results.
WorkspaceSearchWalk::FileMatches WorkspaceSearchWalk::searchText(QStringView text, QStringView query,
                                                                 bool caseSensitive, const QUrl &url)
{
    FileMatches matches;
    if (query.isEmpty())
        return matches;
    const Qt::CaseSensitivity sensitivity = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const qsizetype size = text.size();
    qsizetype start = 0;
    int lineNumber = 1;
    for (;;) {
        qsizetype end = start;
        while (end < size && !isLineBreak(text[end]))
            ++end;
        const QStringView line = text.sliced(start, end - start);
        // A line shorter than the query is never searched.
        const qsizetype at = line.size() >= query.size() ? line.indexOf(query, 0, sensitivity) : -1;
        if (at >= 0) {
            // One line past the cap only tells that the count is capped.
            if (matches.results.size() == lineCap) {
                matches.capped = true;
                break;
            }
            // The column and the length are in UTF-16 units; the length is the query's own length.
            matches.results.append({url, lineNumber, line.toString(), at, query.size()});
        }
        // Text ending in a break still yields one last empty line: "a\n" is checked as lines "a"
        // and "".
        if (end == size)
            break;
        const bool crlf = text[end] == u'\r' && end + 1 < size && text[end + 1] == u'\n';
        start = end + (crlf ? 2 : 1);
        ++lineNumber;
    }
    return matches;
}

std::optional<QString> WorkspaceSearchWalk::readText(const QByteArray &path)
{
    // O_NOFOLLOW refuses a symbolic link placed here since the listing, and O_NONBLOCK keeps the
    // open from waiting on a FIFO; fstat then rejects anything that is not a regular file.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte past the limit tells a file that grew since fstat; nothing further is read.
    QByteArray data(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    // For example, st_size 100 gives a 101-byte buffer; an unchanged file fills 100 bytes and then
    // reads 0, while one that grew to 300 bytes forces the buffer to 202 and then 404 before
    // reading 0.
    qsizetype filled = 0;
    bool failed = false;
    for (;;) {
        if (filled == data.size()) {
            if (data.size() > maxFileBytes)
                break;
            // Doubled, but never past maxFileBytes + 1, so a growing file costs at most one byte
            // of buffer beyond the limit.
            data.resize(qMin<qsizetype>(data.size() * 2, maxFileBytes + 1));
        }
        // An interrupted read is retried; any other error rejects the file.
        const ssize_t count = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (count == 0)
            break;
        filled += count;
    }
    ::close(fd);
    // More than maxFileBytes filled means the file grew past the limit while it was being read.
    if (failed || filled > maxFileBytes)
        return std::nullopt;
    data.truncate(filled);

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoded in a single call; any invalid sequence sets hasError, and the whole file is
    // rejected.
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
