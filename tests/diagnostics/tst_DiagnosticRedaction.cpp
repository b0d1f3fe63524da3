#include "TestEnvironment.h"

#include "diagnostics/DiagnosticRedaction.h"

#include <QApplication>
#include <QtTest>

class tst_DiagnosticRedaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redactsSecrets_data();
    void redactsSecrets();
    void keepsOrdinaryText_data();
    void keepsOrdinaryText();
    void homeFolderWhereverItLies_data();
    void homeFolderWhereverItLies();
};

void tst_DiagnosticRedaction::redactsSecrets_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("secrets");

    // Bearer and other Authorization credentials: the scheme stays, the credential goes.
    QTest::newRow("bearer header") << "Authorization: Bearer abc.def-ghi_jkl"
                                   << "Authorization: Bearer <redacted>" << QStringList{"abc.def-ghi_jkl"};
    QTest::newRow("bearer standard base64")
        << "Authorization: Bearer ab+cd/EF12gh==" << "Authorization: Bearer <redacted>"
        << QStringList{"ab+cd", "EF12gh", "/EF"};
    QTest::newRow("bearer header, text after it kept")
        << "Authorization: Bearer ab+c/d=, status 401" << "Authorization: Bearer <redacted>, status 401"
        << QStringList{"ab+c"};
    QTest::newRow("bearer in a sentence")
        << "sent bearer Zm9v+YmFy/YmF6 to server" << "sent Bearer <redacted> to server"
        << QStringList{"Zm9v", "YmFy", "YmF6"};
    QTest::newRow("basic") << "Authorization: Basic dXNlcjpwYXNzd29yZA==" << "Authorization: Basic <redacted>"
                           << QStringList{"dXNlcjpwYXNzd29yZA"};
    QTest::newRow("authorization without scheme")
        << "header authorization=s3cr3t sent" << "header authorization=<redacted> sent" << QStringList{"s3cr3t"};
    QTest::newRow("authorization unknown scheme word")
        << "Authorization: abc123 was rejected" << "Authorization: <redacted> was rejected"
        << QStringList{"abc123"};
    QTest::newRow("digest parameters")
        << R"(Authorization: Digest username="jo", response="6629fae49393a05397450978507c4ef1")"
        << "Authorization: Digest <redacted>" << QStringList{"jo\"", "6629fae4"};
    QTest::newRow("proxy authorization") << "Proxy-Authorization: Basic YWxhZGRpbjpvcGVu"
                                         << "Proxy-Authorization: Basic <redacted>" << QStringList{"YWxhZGRp"};
    QTest::newRow("cookie") << "Cookie: sid=abc; theme=dark" << "Cookie: <redacted>" << QStringList{"abc", "dark"};
    QTest::newRow("set-cookie") << "Set-Cookie: session=xyz; Path=/; HttpOnly" << "Set-Cookie: <redacted>"
                                << QStringList{"xyz"};

    QTest::newRow("email") << "mail jo.doe+x@example.co.uk failed" << "mail <redacted> failed"
                           << QStringList{"jo.doe", "example.co.uk"};
    QTest::newRow("password in url") << "https://jo:pa55w@example.com/x" << "https://jo:<redacted>/x"
                                     << QStringList{"pa55w"};

    // Keys inside a percent-encoded URL, as a redirect target carries them.
    QTest::newRow("encoded access token")
        << "redirect /login?next=%2Fcb%3Faccess_token%3DeyJhbGciOiJIUzI1%26x=1"
        << "redirect /login?next=%2Fcb%3F<secret-redacted>%26x=1" << QStringList{"eyJhbGci"};
    QTest::newRow("encoded in lower case")
        << "next=%2fcb%3faccess_token%3dsecret99%26state%3dabc"
        << "next=%2fcb%3f<secret-redacted>%26state%3dabc" << QStringList{"secret99"};
    QTest::newRow("double encoded")
        << "next=%252Fcb%253Ftoken%253Dabc123def%2526x" << "next=%252Fcb%253F<secret-redacted>%2526x"
        << QStringList{"abc123def"};
    QTest::newRow("triple encoded")
        << "next=%25253Fpassword%25253Dhunter22%252526x" << "next=%25253F<secret-redacted>%252526x"
        << QStringList{"hunter22"};
    QTest::newRow("two encoded secrets")
        << "%3Ftoken%3Dabc123%26api_key%3Dk9k9k9%26lang%3Den" << "%3F<secret-redacted>%26<secret-redacted>%26lang%3Den"
        << QStringList{"abc123", "k9k9k9"};
    QTest::newRow("encoded key first in a value")
        << "q=password%3Dhunter2 sent" << "q=<secret-redacted> sent" << QStringList{"hunter2"};
    QTest::newRow("encoded authorization code")
        << "cb%3Fcode%3DSplxlOBeZQQYbYS6WxSbIA%26state%3Dxyz" << "cb%3F<secret-redacted>%26state%3Dxyz"
        << QStringList{"SplxlOBe"};
    QTest::newRow("encoded client secret at the end")
        << "%26client_secret%3Dabc" << "%26<secret-redacted>" << QStringList{"abc"};
    QTest::newRow("encoded value with encoded characters")
        << "%3Frefresh_token%3Dab%2Bcd%2F12%26" << "%3F<secret-redacted>%26" << QStringList{"ab%2Bcd"};
    QTest::newRow("mac home") << "/Users/jdoe/Documents/a.md" << "/Users/<redacted>/Documents/a.md"
                              << QStringList{"jdoe"};
    QTest::newRow("linux home") << "open /home/jo/notes.md" << "open /home/<redacted>/notes.md"
                                << QStringList{"/jo/"};
    QTest::newRow("root home") << "open /root/notes.md" << "open /<redacted>/notes.md" << QStringList{"/root"};
    QTest::newRow("root home as file url") << "file:///root/x.md" << "file:///<redacted>/x.md"
                                           << QStringList{"root"};
    QTest::newRow("root home alone") << "cwd=/root" << "cwd=/<redacted>" << QStringList{"root"};

    QTest::newRow("ipv4") << "connect 192.168.1.20 failed" << "connect <ip-redacted> failed"
                          << QStringList{"192.168"};
    QTest::newRow("ipv4 in url") << "http://10.0.0.1:8080/x" << "http://<ip-redacted>:8080/x"
                                 << QStringList{"10.0.0.1"};
    QTest::newRow("ipv4 ending a sentence") << "Connected to 10.0.0.1." << "Connected to <ip-redacted>."
                                            << QStringList{"10.0.0.1"};
    // Inside a longer dotted run the quad goes too: an address there can't be told
    // from a version number.
    QTest::newRow("ipv4 after a host name") << "host.10.0.0.1 here" << "host.<ip-redacted> here"
                                            << QStringList{"10.0.0.1"};
    QTest::newRow("ipv4 before a dot and a digit") << "10.0.0.1.5" << "<ip-redacted>.5" << QStringList{"10.0.0.1"};
    QTest::newRow("five-part version") << "1.2.3.4.5" << "<ip-redacted>.5" << QStringList{"1.2.3.4"};
    QTest::newRow("five-part version after a word") << "ver 1.2.3.4.5" << "ver <ip-redacted>.5"
                                                    << QStringList{"1.2.3.4"};
    QTest::newRow("version in a sentence") << "version 6.4.2.1.7 installed" << "version <ip-redacted>.7 installed"
                                           << QStringList{"6.4.2.1"};
    QTest::newRow("ipv6 link local") << "via fe80::1 now" << "via <ip-redacted> now" << QStringList{"fe80"};
    QTest::newRow("ipv6 compressed") << "host 2001:db8::ff00:42:8329 down" << "host <ip-redacted> down"
                                     << QStringList{"db8", "8329"};
    QTest::newRow("ipv6 full") << "2001:0db8:85a3:0000:0000:8a2e:0370:7334" << "<ip-redacted>"
                               << QStringList{"85a3", "7334"};
    QTest::newRow("ipv6 loopback in brackets") << "[::1]:8080" << "[<ip-redacted>]:8080" << QStringList{"::1"};
    // Every form an address takes, with or without a digit in it.
    QTest::newRow("ipv6 without a digit") << "peer abcd:ef::cafe left" << "peer <ip-redacted> left"
                                          << QStringList{"abcd", "cafe"};
    QTest::newRow("ipv6 ending in ::") << "prefix 2001:db8:: routed" << "prefix <ip-redacted> routed"
                                       << QStringList{"db8"};
    QTest::newRow("ipv6 seven groups then ::") << "1:2:3:4:5:6:7::" << "<ip-redacted>" << QStringList{"6:7"};
    QTest::newRow("ipv6 one group then six") << "a::b:c:d:e:f:1" << "<ip-redacted>" << QStringList{"e:f"};
    QTest::newRow("ipv6 two and two") << "dead:beef::c0:ffee" << "<ip-redacted>" << QStringList{"beef", "ffee"};
    QTest::newRow("ipv6 three and three") << "a:b:c::d:e:f" << "<ip-redacted>" << QStringList{"c::d", "e:f"};
    QTest::newRow("ipv6 leading ::") << "::ffff:abcd" << "<ip-redacted>" << QStringList{"abcd"};
    QTest::newRow("ipv6 unspecified") << "bind :: port 80" << "bind <ip-redacted> port 80" << QStringList{"::"};
    QTest::newRow("ipv6 mapped ipv4") << "::ffff:192.0.2.1" << "<ip-redacted><ip-redacted>"
                                      << QStringList{"ffff", "192"};
    // An address after a key and a colon, as in "peer:fe80::1".
    QTest::newRow("ipv6 after a key") << "peer:fe80::1 left" << "peer:<ip-redacted> left" << QStringList{"fe80"};
    QTest::newRow("ipv6 in a sentence") << "from fe80::1, retrying" << "from <ip-redacted>, retrying"
                                        << QStringList{"fe80"};
    // A name made only of hex digits is an address's shape ("Abc::def" is one) and goes;
    // a name with other letters beside "::" stays whole.
    QTest::newRow("hex-only qualified name") << "Cache::add failed in Abc::def for std::map"
                                             << "Cache::add failed in <ip-redacted> for std::map"
                                             << QStringList{"Abc", "def"};

    QTest::newRow("session token") << "session tvs_abcDEF123 ok" << "session <token-redacted> ok"
                                   << QStringList{"abcDEF123"};
    QTest::newRow("refresh token") << "tvr_Q-w_e" << "<token-redacted>" << QStringList{"Q-w_e"};
    QTest::newRow("jwt")
        << "id eyJhbGciOiJIUzI1NiJ9xx.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c"
        << "id <token-redacted>" << QStringList{"eyJ", "SflKx"};

    QTest::newRow("keyed long value") << "token=abcdef123 sent" << "<secret-redacted> sent"
                                      << QStringList{"abcdef123"};
    QTest::newRow("keyed with colon") << "password: hunter22" << "<secret-redacted>" << QStringList{"hunter22"};
    QTest::newRow("short password") << "password=abc12" << "<secret-redacted>" << QStringList{"abc12"};
    QTest::newRow("short client secret") << "client_secret=xy9&grant=1" << "<secret-redacted>&grant=1"
                                         << QStringList{"xy9"};
    QTest::newRow("bare secret key") << "secret=k" << "<secret-redacted>" << QStringList{"=k"};
    QTest::newRow("api key header") << "X-Api-Key: k1" << "<secret-redacted>" << QStringList{"k1"};
    QTest::newRow("short token in query")
        << "GET /cb?state=ok&access_token=ab1&x=1" << "GET /cb?state=ok&<secret-redacted>&x=1"
        << QStringList{"ab1"};
    QTest::newRow("quoted value") << R"(password="p w d")" << "<secret-redacted>" << QStringList{"p w d"};
    QTest::newRow("weak key long quoted value") << R"(code="AbC123xyz")" << "<secret-redacted>"
                                                << QStringList{"AbC123xyz"};

    QTest::newRow("json password") << R"({"password":"hunter2"})" << "{<secret-redacted>}"
                                   << QStringList{"hunter2"};
    QTest::newRow("json refresh token with space")
        << R"({"refresh_token": "r1", "n": 2})" << R"({<secret-redacted>, "n": 2})" << QStringList{"r1"};
    QTest::newRow("json access token beside other keys")
        << R"({"access_token":"a+b/c=","token_type":"bearer"})" << R"({<secret-redacted>,"token_type":"bearer"})"
        << QStringList{"a+b/c"};
    QTest::newRow("json client secret") << R"({"client_secret":"cs"})" << "{<secret-redacted>}"
                                        << QStringList{"\"cs\""};
    QTest::newRow("json escaped quote") << R"({"password":"a\"b"})" << "{<secret-redacted>}"
                                        << QStringList{"a\\\"b"};
    QTest::newRow("json authorization") << R"({"Authorization":"Basic abc"})" << "{<secret-redacted>}"
                                        << QStringList{"abc"};
    QTest::newRow("json cookie") << R"({"Cookie":"sid=1"})" << "{<secret-redacted>}" << QStringList{"sid=1"};
    QTest::newRow("json unquoted value") << R"({"pin_token": 123456})" << "{<secret-redacted>}"
                                         << QStringList{"123456"};
    QTest::newRow("dictionary form") << "{'api_key': 'k'}" << "{<secret-redacted>}" << QStringList{"'k'"};
    QTest::newRow("json weak key long value") << R"({"code":"AbC123xyz"})" << "{<secret-redacted>}"
                                              << QStringList{"AbC123xyz"};

    QTest::newRow("opaque blob") << "id 0123456789abcdefABCDEF_-xyz ok" << "id <blob-redacted> ok"
                                 << QStringList{"0123456789"};
    // Long runs once made e-mail and JWT matching retry at every character.
    QTest::newRow("very long opaque run") << QString(200000, 'a') << "<blob-redacted>" << QStringList{"aaaa"};
    QTest::newRow("several at once")
        << "user jo@example.com from 10.1.2.3 with password=pw"
        << "user <redacted> from <ip-redacted> with <secret-redacted>" << QStringList{"jo@", "10.1.2.3", "=pw"};

    // The error codes of OAuth (the authorization endpoint's and the token endpoint's,
    // which the identity service answers with too) are the protocol's words: they stay,
    // alone or as a "code", in any form, while everything else is redacted as before,
    // a password that reads like a code too.
    const QStringList oauthCodes{"invalid_request",  "unauthorized_client", "access_denied",
                                 "unsupported_response_type", "invalid_scope", "server_error",
                                 "temporarily_unavailable", "invalid_client", "invalid_grant",
                                 "unsupported_grant_type"};
    for (const QString &code : oauthCodes) {
        const QString logged = QStringLiteral("serverError(status: 400, code: \"%1\")").arg(code);
        QTest::addRow("rendered error, %s", qPrintable(code)) << logged << logged << QStringList();
        const QString keyed = QStringLiteral("request_server_failed status=400 code=%1 error=%1").arg(code);
        QTest::addRow("keyed, %s", qPrintable(code)) << keyed << keyed << QStringList();
        const QString json = QStringLiteral(R"({"error":"%1","code":"%1"})").arg(code);
        QTest::addRow("json, %s", qPrintable(code)) << json << json << QStringList();
    }
    QTest::newRow("code in a sentence") << "refresh refused (code: invalid_grant)."
                                        << "refresh refused (code: invalid_grant)." << QStringList();
    QTest::newRow("code in an encoded redirect")
        << "to=https%3A%2F%2Fa.example%2Fcb%3Fcode%3Daccess_denied%26x%3D1"
        << "to=https%3A%2F%2Fa.example%2Fcb%3Fcode%3Daccess_denied%26x%3D1" << QStringList();
    QTest::newRow("longest code alone") << "unsupported_response_type" << "unsupported_response_type" << QStringList();
    QTest::newRow("code beside a secret")
        << R"(serverError(status: 400, code: "invalid_grant") password=hunter22 client_secret=cs9)"
        << R"(serverError(status: 400, code: "invalid_grant") <secret-redacted> <secret-redacted>)"
        << QStringList{"hunter22", "cs9"};
    QTest::newRow("authorization code beside an error code")
        << "code=Xy81kqAbC123&error=access_denied" << "<secret-redacted>&error=access_denied"
        << QStringList{"Xy81kqAbC123"};
    QTest::newRow("a secret that starts like a code") << "code=invalid_grant_Xy81kq" << "<secret-redacted>"
                                                      << QStringList{"Xy81kq"};
    QTest::newRow("a code word in capitals is no code") << R"({"code":"INVALID_GRANT"})" << "{<secret-redacted>}"
                                                        << QStringList{"INVALID_GRANT"};
    QTest::newRow("a password that reads like a code") << "password=invalid_grant" << "<secret-redacted>"
                                                       << QStringList{"invalid_grant"};
    QTest::newRow("a json secret that reads like a code") << R"({"client_secret":"access_denied"})"
                                                          << "{<secret-redacted>}" << QStringList{"access_denied"};
    QTest::newRow("a long run that holds a code") << "unsupported_response_type_0123" << "<blob-redacted>"
                                                  << QStringList{"0123"};
}

void tst_DiagnosticRedaction::redactsSecrets()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(QStringList, secrets);

    const QString output = DiagnosticRedaction::redact(input);
    for (const QString &secret : secrets)
        QVERIFY2(!output.contains(secret), qPrintable(QStringLiteral("\"%1\" leaks in: %2").arg(secret, output)));
    QCOMPARE(output, expected);
}

void tst_DiagnosticRedaction::keepsOrdinaryText_data()
{
    QTest::addColumn<QString>("input");

    QTest::newRow("empty") << QString();
    QTest::newRow("assignment") << "count one = 1";
    QTest::newRow("sentence") << "Document saved in 120 ms, 3 tabs open.";
    QTest::newRow("password mentioned") << "The password is wrong";
    QTest::newRow("time") << "13:45:10";
    QTest::newRow("timestamp") << "at 2024-05-01T13:45:10.123Z";
    QTest::newRow("ratios") << "ratio 16:9 and 4:3";
    QTest::newRow("url") << "https://example.com/docs/guide?lang=en#intro";
    QTest::newRow("prefixed version") << "v10.0.0.1-beta";
    QTest::newRow("short error code") << "error code: 404";
    QTest::newRow("json status code") << R"({"code":404})";
    QTest::newRow("token counts") << "max_tokens=200 token_count: 5";
    QTest::newRow("mac address") << "mac aa:bb:cc:dd:ee:ff";
    QTest::newRow("single colons") << "Error: bad reply at 12:30, see a:b:c";
    QTest::newRow("system path") << "/usr/share/sorvane/themes/dark.css";
    QTest::newRow("secret-like word") << "secretary: Jane";
    QTest::newRow("cookies word") << "cookies were cleared";
    QTest::newRow("empty json secret") << R"({"password":""})";
    QTest::newRow("empty key") << "password:";
    QTest::newRow("encoded short code") << "next=%2Fcb%3Fcode%3D404%26x";
    QTest::newRow("encoded empty token") << "next=%3Ftoken%3D%26x";
    QTest::newRow("encoded token counts") << "q=max_tokens%3D200%26tokenizer%3Dbpe";
    QTest::newRow("encoded ordinary query") << "next=%2Fdocs%3Flang%3Den%26page%3D2";
    // Qualified C++ names, as Qt's own warnings and the log's categories carry them.
    QTest::newRow("enum value") << "render process ended: QWebEnginePage::KilledTerminationStatus";
    QTest::newRow("template") << "std::vector<int>";
    QTest::newRow("member function") << "QString::arg";
    QTest::newRow("member with hex-looking tail") << "Cache::add and Face::decode";
    QTest::newRow("nested names") << "QNetworkReply::NetworkError::ContentNotFoundError";
    QTest::newRow("name ending in ::") << "in Scene:: and in Code::";
}

void tst_DiagnosticRedaction::keepsOrdinaryText()
{
    QFETCH(QString, input);
    QCOMPARE(DiagnosticRedaction::redact(input), input);
}

void tst_DiagnosticRedaction::homeFolderWhereverItLies_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("file in home") << "/srv/users/jo" << "/srv/users/jo/notes.md" << "/srv/users/<redacted>/notes.md";
    QTest::newRow("home itself") << "/srv/users/jo" << "cd /srv/users/jo" << "cd /srv/users/<redacted>";
    QTest::newRow("file url") << "/srv/users/jo" << "file:///srv/users/jo/a.md" << "file:///srv/users/<redacted>/a.md";
    QTest::newRow("quoted") << "/srv/users/jo" << "\"/srv/users/jo/a b.md\"" << "\"/srv/users/<redacted>/a b.md\"";
    QTest::newRow("neighbour folder") << "/srv/users/jo" << "/srv/users/jo2/notes.md" << "/srv/users/jo2/notes.md";
    QTest::newRow("home inside another path") << "/srv/users/jo" << "/mnt/srv/users/jo/x" << "/mnt/srv/users/jo/x";
    QTest::newRow("trailing slash in HOME") << "/srv/users/jo/" << "/srv/users/jo/x" << "/srv/users/<redacted>/x";
    QTest::newRow("home is the root folder") << "/" << "/srv/x" << "/srv/x";
}

void tst_DiagnosticRedaction::homeFolderWhereverItLies()
{
    QFETCH(QString, home);
    QFETCH(QString, input);
    QFETCH(QString, expected);

    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.toUtf8());
    const QString output = DiagnosticRedaction::redact(input);
    qputenv("HOME", savedHome);
    QCOMPARE(output, expected);
}

SORVANE_TEST_MAIN(tst_DiagnosticRedaction)
#include "tst_DiagnosticRedaction.moc"
