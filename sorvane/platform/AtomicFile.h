#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's content all at once: the bytes go to a temp file in the same
// folder, which is renamed over the target only when every byte was written.
// QSaveFile alone is not enough: Qt 6.4 commits a file whose write came up short
// (a full disk or a size limit), which would truncate the user's document.
//
// The new file takes what made the old one what it was, where this process may give
// it: the mode bits as they are, owner and group, extended attributes and the ACL.
namespace AtomicFile {

// The app's own files. True on success; on failure the old file is untouched and
// *error (when given) holds the reason. A path holding a NUL character is refused, and
// so are a device, a link to anything but a regular file, and a file this process may
// not write. What cannot be kept of the old file's owner or attributes is let go.
bool write(const QString &path, const QByteArray &data, QString *error = nullptr);

// A file of the user's (a document being saved). As write(), except that a rename
// would change what the file is: a file with more than one name, one whose owner,
// group or attributes the new file could not take, or one in a folder that takes no
// new files. Then the bytes are written into the file itself, once the whole new
// content is kept in a copy (beside the file, else in the support folder or the
// private temp folder); should that write fail part-way, *error names the copy. With
// no place for a copy, nothing is written.
bool save(const QString &path, const QByteArray &data, QString *error = nullptr);

// The folder that takes the copies of saves written into a file whose folder takes no
// new files, when a save fails part-way: in the support folder.
QString pendingCopiesFolder();

} // namespace AtomicFile
