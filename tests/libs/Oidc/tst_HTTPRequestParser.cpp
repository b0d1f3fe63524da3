// Framing requests from the bytes a loopback connection has received so far: a request
// at a limit is taken however the bytes were split, one past it is refused however they
// were split, and a prefix never decides differently from the whole.
#include "HTTPRequestParser.h"

#include <QTest>

using Kind = HTTPRequestParser::Parsed::Kind;

namespace {

const HTTPRequestParser::Limits limits{16 * 1024, 64 * 1024};

QByteArray post(const QByteArray &headers, const QByteArray &body)
{
    return "POST /cb HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

// A GET whose head (request line and fields, without the blank line) is `size` bytes.
QByteArray getWithHead(qsizetype size)
{
    const QByteArray start = "GET /cb HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    return start + QByteArray(size - start.size(), 'a') + "\r\n\r\n";
}

// A chunked POST whose trailer section (its fields with their line ends) is `size` bytes.
QByteArray chunkedWithTrailer(qsizetype size)
{
    const QByteArray name = "X-Sum: ";
    return post("Transfer-Encoding: chunked\r\n", "1\r\nZ\r\n0\r\n" + name + QByteArray(size - name.size() - 2, 's')
                                                      + "\r\n\r\n");
}

QString describe(const HTTPRequestParser::Parsed &parsed)
{
    switch (parsed.kind) {
    case Kind::incomplete: return QStringLiteral("incomplete");
    case Kind::complete: return QStringLiteral("complete (%1 bytes)").arg(parsed.consumed);
    case Kind::failed: return QStringLiteral("refused with %1").arg(parsed.status);
    }
    return {};
}

} // namespace

class tst_HTTPRequestParser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void splitAnywhere_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status"); // 0: taken whole

        QTest::newRow("plain get") << getWithHead(64) << 0;
        QTest::newRow("head at the limit") << getWithHead(limits.maxHeadBytes) << 0;
        QTest::newRow("head past the limit") << getWithHead(limits.maxHeadBytes + 1) << 413;
        QTest::newRow("chunk-size line at its limit")
            << post("Transfer-Encoding: chunked\r\n", "1;" + QByteArray(1022, 'e') + "\r\nZ\r\n0\r\n\r\n") << 0;
        QTest::newRow("chunk-size line past its limit")
            << post("Transfer-Encoding: chunked\r\n", "1;" + QByteArray(1023, 'e') + "\r\nZ\r\n0\r\n\r\n") << 400;
        QTest::newRow("trailer at the limit") << chunkedWithTrailer(limits.maxHeadBytes) << 0;
        QTest::newRow("trailer past the limit") << chunkedWithTrailer(limits.maxHeadBytes + 1) << 413;
        QTest::newRow("body at the limit")
            << post("Content-Length: 65536\r\n", QByteArray(limits.maxBodyBytes, 'b')) << 0;
    }

    // The bytes in one piece give the row's outcome; every prefix (cut near each end, in
    // the middle and between each CR and its LF, where the limits bite) waits for more or
    // decides the same.
    void splitAnywhere()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);

        const HTTPRequestParser::Parsed whole = HTTPRequestParser::parse(bytes, limits);
        if (status == 0) {
            QCOMPARE(describe(whole), QStringLiteral("complete (%1 bytes)").arg(bytes.size()));
        } else {
            QCOMPARE(describe(whole), QStringLiteral("refused with %1").arg(status));
        }

        QList<qsizetype> cuts{1, 2, 3, 4, bytes.size() / 2};
        for (qsizetype back = 1; back <= 8; ++back)
            cuts.append(bytes.size() - back);
        for (qsizetype cr = bytes.indexOf('\r'); cr >= 0; cr = bytes.indexOf('\r', cr + 1))
            cuts.append(cr + 1);
        for (const qsizetype cut : std::as_const(cuts)) {
            const HTTPRequestParser::Parsed prefix = HTTPRequestParser::parse(bytes.first(cut), limits);
            if (prefix.kind == Kind::incomplete)
                continue;
            QVERIFY2(prefix.kind == Kind::failed && whole.kind == Kind::failed,
                     qPrintable(QStringLiteral("%1 bytes of %2: %3").arg(cut).arg(bytes.size()).arg(describe(prefix))));
        }
    }
};

QTEST_APPLESS_MAIN(tst_HTTPRequestParser)
#include "tst_HTTPRequestParser.moc"
