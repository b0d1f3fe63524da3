#pragma once

#include <QString>
#include <QtGlobal>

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
    // file stays no file.
    static void reconcile(bool stored);

    // The file holds one small object; anything larger is not one the application wrote.
    static constexpr qint64 maxFileBytes = 64 * 1024;

private:
    static void keepNonRegularAside(const QString &path);
};
