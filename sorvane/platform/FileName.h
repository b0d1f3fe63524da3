#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// File names as the system spells them. A Linux name is any run of bytes; Qt reads
// names as UTF-8 and turns a byte that is not UTF-8 into U+FFFD, after which no call
// can reach the file again. Here each such byte becomes one private character
// (U+10FC80 + the byte's low seven bits), which survives QString and QUrl and turns
// back into the same byte, so every file the user can name can be opened and saved.
// Names that are valid UTF-8 read and write exactly as QFile::decodeName/encodeName,
// except one that really holds a stand-in character: it is taken byte by byte.
namespace FileName {

QString decode(QByteArrayView bytes);
QByteArray encode(const QString &name);
// The name for people: the stand-in characters shown as U+FFFD.
QString display(const QString &name);
// Whether Qt's own file calls (QFile, QFileInfo, QSaveFile) can reach this path.
bool qtCanSpell(const QString &name);

} // namespace FileName
