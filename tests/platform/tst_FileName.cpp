#include "platform/FileName.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QUrl>
#include <QtTest>

// A file name is any run of bytes: every one must come back byte for byte through
// the text the app keeps (and through a file URL), or the file cannot be reached again.
class tst_FileName : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bytesComeBack_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("qtSpells"); // Qt's own file calls reach the name
        QTest::newRow("ASCII") << QByteArray("notes.md") << QStringLiteral("notes.md") << true;
        QTest::newRow("UTF-8") << QByteArray("caf\xC3\xA9 \xF0\x9F\x98\x80.md") << QStringLiteral("caf\u00E9 \U0001F600.md") << true;
        QTest::newRow("Latin-1 byte") << QByteArray("new line\xFF.md") << QStringLiteral("new line\uFFFD.md") << false;
        QTest::newRow("lone continuation") << QByteArray("a\x80" "b") << QStringLiteral("a\uFFFDb") << false;
        QTest::newRow("truncated at end") << QByteArray("ab\xE2\x82") << QStringLiteral("ab\uFFFD\uFFFD") << false;
        QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF") << QStringLiteral("a\uFFFD\uFFFD") << false;
        QTest::newRow("encoded surrogate") << QByteArray("a\xED\xA0\x80") << QStringLiteral("a\uFFFD\uFFFD\uFFFD") << false;
        QTest::newRow("beyond U+10FFFF") << QByteArray("a\xF4\x90\x80\x80")
                                         << QStringLiteral("a\uFFFD\uFFFD\uFFFD\uFFFD") << false;
        QTest::newRow("bad byte before a good sequence")
            << QByteArray("\xE9\xC3\xA9") << QStringLiteral("\uFFFD\u00E9") << false;
        // A real name that holds one of the private characters the decoding uses: taken
        // byte by byte, so that it cannot meet the name with a lone 0x80 in its place.
        QTest::newRow("private character, valid UTF-8")
            << QByteArray("x\xF4\x8F\xB2\x80.md") << QStringLiteral("x\uFFFD\uFFFD\uFFFD\uFFFD.md") << false;
        QTest::newRow("lone 0x80 in the same place") << QByteArray("x\x80.md") << QStringLiteral("x\uFFFD.md") << false;
    }
    void bytesComeBack()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QFETCH(bool, qtSpells);
        const QString name = FileName::decode(bytes);
        QCOMPARE(FileName::encode(name), bytes);
        QCOMPARE(FileName::encode(QUrl::fromLocalFile(QStringLiteral("/d/") + name).toLocalFile()),
                 QByteArray("/d/") + bytes);
        QCOMPARE(FileName::display(name), shown);
        QCOMPARE(FileName::qtCanSpell(name), qtSpells);
        if (qtSpells)
            QCOMPARE(name, QFile::decodeName(bytes));
    }
};

SORVANE_TEST_MAIN(tst_FileName)
#include "tst_FileName.moc"
