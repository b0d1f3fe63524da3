#pragma once

#include "platform/UnreadFile.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// "mcp-flags.json" in the support folder, which an outside MCP server reads to learn
// whether it may write to open documents: {"writeMode", "updatedAt"}. Written whole
// and atomically. It fails closed: when read-only cannot be written, the old file is
// removed, since no file means read-only. The settings' switch and start-up use it.
class MCPWriteFlag
{
public:
    static QString filePath();
    // False (and a "persist" warning in the log) when the file could not be written.
    static bool write(bool enabled);
    // A file that does not parse or disagrees with `stored` is rewritten with it. No
    // file stays no file. Something the application never wrote there (a FIFO, a
    // device, a file past the cap) is first moved aside whole: where it went.
    static std::optional<UnreadFile> reconcile(bool stored);

    // The file holds one small object; anything larger is not one the application wrote.
    static constexpr qint64 maxFileBytes = 64 * 1024;

private:
    // The moved thing's new path; empty when nothing was moved.
    static QString keepForeignAside(const QString &path);
};
