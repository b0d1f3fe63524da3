/*
 * Writes a fixed set of Markdown benchmark and stress files into the folder named by the first
 * argument, or the current folder when none is given. Each file's text comes from a corpus
 * generator, except one long line of asterisks, and the program exits with 1 if any file could not
 * be written.
 */
#include "CorpusGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

// sorvane_corpus DIR: writes the benchmark documents and stress shapes into DIR.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // A folder that cannot be made is not reported here; it shows up only as failed writes below.
    QDir().mkpath(dir);
    const struct { const char *name; qsizetype bytes; } sizes[] = {
        {"doc-10k.md", 10 * 1024}, {"doc-100k.md", 100 * 1024}, {"doc-1m.md", 1024 * 1024}, {"doc-5m.md", 5 * 1024 * 1024}};
    const auto write = [&](const char *name, const QString &text) {
        QFile file(dir + QLatin1Char('/') + QLatin1String(name));
        // Opening with WriteOnly truncates an existing file, and only a write that returns -1
        // counts as failure.
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
    };
    bool ok = true;
    for (const auto &s : sizes)
        ok = write(s.name, corpus::document(s.bytes)) && ok;
    ok = write("changelog-1m.md", corpus::changelog(1024 * 1024)) && ok;
    ok = write("prose-1m.md", corpus::stress(corpus::Stress::PlainText, 1024 * 1024)) && ok;
    ok = write("table-20000.md", corpus::table(20000)) && ok;
    ok = write("reference-links-256k.md", corpus::referenceLinks(256 * 1024)) && ok;
    // One line of 1,048,576 asterisks, built here rather than by a generator.
    ok = write("thematic-break-1m.md", QString(1024 * 1024, QLatin1Char('*'))) && ok;
    const struct { const char *name; corpus::Stress kind; } shapes[] = {
        {"stress-paragraph.md", corpus::Stress::LongParagraph}, {"stress-lists.md", corpus::Stress::DeepLists},
        {"stress-table.md", corpus::Stress::BigTable},           {"stress-quotes.md", corpus::Stress::ManyQuotes},
        {"stress-setext.md", corpus::Stress::SetextHeadings},    {"stress-references.md", corpus::Stress::References},
    };
    for (const auto &shape : shapes)
        ok = write(shape.name, corpus::stress(shape.kind, 200 * 1024)) && ok;
    return ok ? 0 : 1;
}
