// What a file looks like on disk survives a trip through a tab.
#include "DocumentTestFiles.h"
#include "TestEnvironment.h"

#include "documents/DocumentAccessError.h"
#include "documents/TabDocument.h"

#include <QApplication>
#include <QTest>

namespace {
// 200 lines of every length from 1 to 41 characters, each ended by the next break of
// the cycle: long enough for the line-break conversion's word-at-a-time path, with
// breaks at every offset within a word. No line is empty, so a "\r" and the "\n" of
// the next line never meet as one "\r\n".
QByteArray manyLines(const QByteArrayList &breaks)
{
    // Line i holds 1 + i % 41 copies of one letter, then breaks[i % size]. For i = 41 that is a
    // single 'p' ('a' + 15), and with three breaks it takes breaks[2]. The length cycle of 41 and
    // the letter cycle of 26 run out of step, so neighbouring lines differ in both length and
    // letter.
    QByteArray out;
    for (int i = 0; i < 200; ++i) {
        out += QByteArray(1 + i % 41, char('a' + i % 26));
        out += breaks.at(i % breaks.size());
    }
    return out;
}

// Over 16 K characters, with a surrogate pair at characters 16383 and 16384 (where a
// save that encodes block by block could split it) and breaks on both sides.
QByteArray pairAtBlockEdge(const QByteArray &lineBreak)
{
    // In the loaded text each break is one character. The 163 lines of 99 'a's then fill
    // characters 0 to 16299, and the 83 'b's fill 16300 to 16382. So the four-byte character after
    // them takes 16383 and 16384. The 50 closing lines each carry a two-byte sequence, so the text
    // past the edge is not plain ASCII either.
    QByteArray out;
    for (int i = 0; i < 163; ++i)
        out += QByteArray(99, 'a') + lineBreak;
    out += QByteArray(83, 'b') + "\xF0\x9F\x98\x80" + lineBreak;
    for (int i = 0; i < 50; ++i)
        out += QByteArray(1 + i % 41, 'c') + "\xC3\xA9" + lineBreak;
    return out;
}
} // namespace

class tst_TextFidelity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unchangedSaveKeepsBytes_data();
    void unchangedSaveKeepsBytes();
    void mixedEndingsUseDominantStyle_data();
    void mixedEndingsUseDominantStyle();
    void editInCrlfFileChangesOnlyEditedBytes();
    void untitledSavesWithLineFeedsAndNoMark();
    void rebuiltTabKeepsFileStyle();
    void invalidUtf8Refused_data();
    void invalidUtf8Refused();
};

void tst_TextFidelity::unchangedSaveKeepsBytes_data()
{
    // expectedText is what the tab shows: every break as \n and no leading mark, whatever the file
    // held.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expectedText");

    QTest::newRow("LF") << QByteArray("# Title\n\nBody\n") << QStringLiteral("# Title\n\nBody\n");
    QTest::newRow("CRLF") << QByteArray("# Title\r\n\r\nBody\r\n") << QStringLiteral("# Title\n\nBody\n");
    QTest::newRow("CR") << QByteArray("# Title\r\rBody\r") << QStringLiteral("# Title\n\nBody\n");
    QTest::newRow("NBSP") << QByteArray("a\xC2\xA0" "b\n") << QStringLiteral("a\u00A0b\n");
    QTest::newRow("line separator") << QByteArray("a\xE2\x80\xA8" "b\n") << QStringLiteral("a\u2028b\n");
    QTest::newRow("BOM") << QByteArray("\xEF\xBB\xBF# T\n") << QStringLiteral("# T\n");
    QTest::newRow("BOM and CRLF") << QByteArray("\xEF\xBB\xBF" "a\r\nb") << QStringLiteral("a\nb");
    QTest::newRow("no final newline") << QByteArray("a\nb") << QStringLiteral("a\nb");
    QTest::newRow("CRLF, no final newline") << QByteArray("a\r\nb") << QStringLiteral("a\nb");
    // An empty file opens as empty text and must save back as zero bytes.
    QTest::newRow("empty") << QByteArray() << QString();
    // Only a mark at the very start is taken off; the same bytes after the first character stay in
    // the text as U+FEFF.
    QTest::newRow("BOM inside the text") << QByteArray("a\xEF\xBB\xBF" "b") << QStringLiteral("a\uFEFFb");
    QTest::newRow("non-BMP and tabs") << QByteArray("\t\xF0\x9F\x98\x80 x\n") << QStringLiteral("\t\U0001F600 x\n");
    // The LF form of the same lines, read as Latin-1 because manyLines writes only ASCII letters
    // and breaks; the CRLF and CR rows must load to exactly this text.
    const QString manyText = QString::fromLatin1(manyLines({"\n"}));
    QTest::newRow("CRLF, lines of every length") << manyLines({"\r\n"}) << manyText;
    QTest::newRow("CR, lines of every length") << manyLines({"\r"}) << manyText;
    QTest::newRow("BOM, CRLF, lines of every length") << QByteArray("\xEF\xBB\xBF") + manyLines({"\r\n"}) << manyText;
    const QString edgeText = QString::fromUtf8(pairAtBlockEdge("\n"));
    QTest::newRow("CRLF, a pair at the 16 K edge") << pairAtBlockEdge("\r\n") << edgeText;
    QTest::newRow("BOM, CRLF, a pair at the 16 K edge") << QByteArray("\xEF\xBB\xBF") + pairAtBlockEdge("\r\n")
                                                       << edgeText;
    QTest::newRow("BOM, LF, a pair at the 16 K edge") << QByteArray("\xEF\xBB\xBF") + pairAtBlockEdge("\n")
                                                     << edgeText;
    QTest::newRow("BOM, CR, a pair at the 16 K edge") << QByteArray("\xEF\xBB\xBF") + pairAtBlockEdge("\r")
                                                     << edgeText;
}

void tst_TextFidelity::unchangedSaveKeepsBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expectedText);
    DocumentTestFiles files;
    const QString path = files.write(QStringLiteral("doc.md"), bytes);

    TabDocument::Opened opened = TabDocument::open(QUrl::fromLocalFile(path), {}, QUuid::createUuid());

    QVERIFY(opened);

    // Dereferencing the open result gives the owning pointer to the new document.
    std::unique_ptr<TabDocument> &document = *opened;
    QCOMPARE(document->text(), expectedText);
    // With no edits, save() must write back exactly the bytes that were read. So the break style,
    // the leading mark and a missing final break all come from the file, not from the text.
    QVERIFY(document->save());
    QCOMPARE(DocumentTestFiles::read(path), bytes);

    // Save As to a new file writes the same layout.
    QVERIFY(document->saveTo(QUrl::fromLocalFile(files.path(QStringLiteral("copy.md")))));
    QCOMPARE(DocumentTestFiles::read(files.path(QStringLiteral("copy.md"))), bytes);
}

void tst_TextFidelity::mixedEndingsUseDominantStyle_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("written");

    // The style with the most breaks wins, and every break is written in it. Two CRLF against one
    // LF gives all CRLF; in "mostly CR", two CR beat one CRLF.
    QTest::newRow("mostly CRLF") << QByteArray("a\r\nb\r\nc\nd\r\n") << QByteArray("a\r\nb\r\nc\r\nd\r\n");
    QTest::newRow("mostly LF") << QByteArray("a\nb\r\nc\n") << QByteArray("a\nb\nc\n");
    QTest::newRow("mostly CR") << QByteArray("a\rb\rc\r\n") << QByteArray("a\rb\rc\r");
    // One CRLF against one LF is a tie, and a tie is written as LF.
    QTest::newRow("tie goes to LF") << QByteArray("a\r\nb\n") << QByteArray("a\nb\n");
    // The same over many lines, where the styles are counted eight bytes at a time.
    QTest::newRow("many lines, mostly CRLF") << manyLines({"\r\n", "\n", "\r\n"}) << manyLines({"\r\n"});
    QTest::newRow("many lines, mostly LF") << manyLines({"\n", "\r\n", "\n"}) << manyLines({"\n"});
    // Over 200 lines this cycle gives 100 CR (i % 4 is 0 or 2), 50 LF and 50 CRLF, so CR is
    // written throughout.
    QTest::newRow("many lines, mostly CR") << manyLines({"\r", "\n", "\r", "\r\n"}) << manyLines({"\r"});
    // Alternating CRLF and LF gives 100 of each. The extra last line breaks the tie: 101 LF to 100
    // CRLF here, the reverse in the next row. The counts must therefore be exact to the last
    // break.
    QTest::newRow("many lines, CRLF one short of LF")
        << manyLines({"\r\n", "\n"}) + QByteArray("z\n") << manyLines({"\n"}) + QByteArray("z\n");
    QTest::newRow("many lines, CRLF one ahead of LF")
        << manyLines({"\r\n", "\n"}) + QByteArray("z\r\n") << manyLines({"\r\n"}) + QByteArray("z\r\n");
}

void tst_TextFidelity::mixedEndingsUseDominantStyle()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, written);
    DocumentTestFiles files;
    const QString path = files.write(QStringLiteral("doc.md"), bytes);

    TabDocument::Opened opened = TabDocument::open(QUrl::fromLocalFile(path), {}, QUuid::createUuid());

    QVERIFY(opened);

    std::unique_ptr<TabDocument> &document = *opened;
    // Whatever the mix on disk, the text the tab holds has no \r at all.
    QVERIFY(!document->text().contains(QLatin1Char('\r')));
    QVERIFY(document->save());
    QCOMPARE(DocumentTestFiles::read(path), written);
}

void tst_TextFidelity::editInCrlfFileChangesOnlyEditedBytes()
{
    DocumentTestFiles files;
    // A leading mark, CRLF breaks and no final break: the edit must leave all three as they were.
    const QByteArray before("\xEF\xBB\xBFline one\r\nline two\r\nline three");
    const QString path = files.write(QStringLiteral("doc.md"), before);
    TabDocument::Opened opened = TabDocument::open(QUrl::fromLocalFile(path), {}, QUuid::createUuid());
    QVERIFY(opened);
    std::unique_ptr<TabDocument> &document = *opened;

    // The offset is found in the loaded text, where each CRLF is a single \n. The call replaces
    // the three characters of "two" at that position.
    const int at = static_cast<int>(document->text().indexOf(QStringLiteral("two")));
    document->userEditedRange(at, 3, QStringLiteral("2"));
    QVERIFY(document->isModified());
    QVERIFY(document->save());

    QCOMPARE(DocumentTestFiles::read(path), QByteArray("\xEF\xBB\xBFline one\r\nline 2\r\nline three"));
    // A successful save clears the modified state.
    QVERIFY(!document->isModified());
}

void tst_TextFidelity::untitledSavesWithLineFeedsAndNoMark()
{
    DocumentTestFiles files;
    // An untitled document saved to a new path writes \n breaks and no leading mark; the no-break
    // space goes out as its two UTF-8 bytes.
    TabDocument document(QUuid::createUuid(), {}, {}, QStringLiteral("a\nb\u00A0"), {}, true, {});
    const QString path = files.path(QStringLiteral("new.md"));
    QVERIFY(document.saveTo(QUrl::fromLocalFile(path)));
    QCOMPARE(DocumentTestFiles::read(path), QByteArray("a\nb\xC2\xA0"));
}

void tst_TextFidelity::rebuiltTabKeepsFileStyle()
{
    // A tab rebuilt from stored state (not read from disk) saving to its file keeps the
    // file's line endings and mark.
    DocumentTestFiles files;
    const QString path = files.write(QStringLiteral("doc.md"), QByteArray("\xEF\xBB\xBF" "a\r\nb\r\n"));
    // The text differs from the file, so save() must write it. The breaks and the mark still come
    // from the file at the URL, as the expected CRLF bytes with the mark show.
    TabDocument document(QUuid::createUuid(), QUrl::fromLocalFile(path), {}, QStringLiteral("a\nc\n"),
                         QStringLiteral("a\nb\n"), true, {});
    QVERIFY(document.save());
    QCOMPARE(DocumentTestFiles::read(path), QByteArray("\xEF\xBB\xBF" "a\r\nc\r\n"));
}

void tst_TextFidelity::invalidUtf8Refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Each row is a byte sequence that is not well-formed UTF-8.
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xE9\n");
    QTest::newRow("lone continuation") << QByteArray("a\x80" "b");
    QTest::newRow("truncated at end") << QByteArray("ab\xE2\x82");
    QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF");
    QTest::newRow("encoded surrogate") << QByteArray("a\xED\xA0\x80");
    QTest::newRow("beyond U+10FFFF") << QByteArray("a\xF4\x90\x80\x80");
    // The length is passed because the bytes contain a zero, where the QByteArray constructor
    // taking a C string alone would stop.
    QTest::newRow("UTF-16 with BOM") << QByteArray("\xFF\xFE" "a\0", 4);
}

void tst_TextFidelity::invalidUtf8Refused()
{
    QFETCH(QByteArray, bytes);
    DocumentTestFiles files;
    const QString path = files.write(QStringLiteral("bad.md"), bytes);
    const TabDocument::Opened opened = TabDocument::open(QUrl::fromLocalFile(path), {}, QUuid::createUuid());
    QVERIFY2(!opened, "a file that is not UTF-8 opened");
    // Refusal is reported as openFailed, and the failed open must leave the file's bytes as they
    // were.
    QCOMPARE(opened.error().kind(), DocumentAccessError::Kind::openFailed);
    QCOMPARE(DocumentTestFiles::read(path), bytes);
}

SORVANE_TEST_MAIN(tst_TextFidelity)
#include "tst_TextFidelity.moc"
