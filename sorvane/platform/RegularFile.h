#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Reading a file whose name promises more than the thing behind it may keep: only a
// regular file is read (a FIFO nobody writes to waits for ever, a device such as
// /dev/zero never ends), never past a size cap, and opened without waiting, so a
// FIFO or a file that would block answers at once. Symbolic links are followed: a
// file kept in another folder and linked in reads as itself.
namespace RegularFile {

struct ReadFailure {
    enum class Kind {
        Missing,    // nothing there, or a link to nothing
        NotRegular, // a folder, FIFO, socket or device
        TooLarge,   // more than the cap
        Unreadable, // refused, an I/O error, or it would have to be waited for
    };
    Kind kind = Kind::Unreadable;
    // What was found, for the log.
    QString reason;
};

// Whether an open that meets a lease (another program holding the file for a moment,
// as file servers do) waits for it. Only a caller off the window thread may wait.
enum class LeaseWait { no, yes };

// The whole file, at most maxBytes of it.
Result<QByteArray, ReadFailure> read(const QString &path, qint64 maxBytes, LeaseWait wait = LeaseWait::no);

// The first `bytes` bytes of the file (all of a shorter one).
Result<QByteArray, ReadFailure> readHead(const QString &path, qint64 bytes, LeaseWait wait = LeaseWait::no);

// "4 MB" and the like: a cap as people read it.
QString sizeText(qint64 bytes);

// Up to `limit` bytes from fd, sized for `expected`; nothing on a read error.
std::optional<QByteArray> readAtMost(int fd, qint64 expected, qint64 limit);

} // namespace RegularFile
