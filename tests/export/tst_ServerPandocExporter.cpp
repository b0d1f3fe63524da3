// The server export against a stand-in service that converts with the real pandoc:
// the request, the temporary file and its name, the error replies, and the command
// that saves the result without ever losing the file it replaces.
#include "ExportPeer.h"
#include "FileSizeLimit.h"
#include "ScriptedAlertPresenter.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "diagnostics/Analytics.h"
#include "diagnostics/DiagnosticUploader.h"
#include "documents/DocumentManager.h"
#include "documents/TabDocument.h"
#include "export/PandocExporter.h"
#include "export/ServerExportCommands.h"
#include "export/ServerPandocExporter.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(ServerPandocFormat)
Q_DECLARE_METATYPE(HttpPeer::Reply)

namespace {

// The one token the peer accepts. `init` hands it out through the session provider, and
// `convertsEachFormat` checks it comes back as the Bearer value of the authorization header.
const QByteArray liveToken = "live-session-token";
// The request JSON must carry this text unchanged as its markdown field. Its second sentence is
// what every converted output is searched for.
const QString sampleMarkdown = QStringLiteral("# Harbour Notes\n\nLanterns glow beside the quiet tide.\n");

// The text pandoc reads back from a converted file.
QString plainText(const QString &path, const QString &from)
{
    // Converts the file back to plain text with pandoc. A timeout after 60 s or a nonzero exit
    // gives an empty string, so the caller's `contains()` check fails instead of reading stale
    // output. `simplified()` collapses the line breaks pandoc inserts, so the sentence is found
    // whole.
    QProcess pandoc;
    pandoc.start(QStringLiteral("pandoc"), {QStringLiteral("--from"), from, QStringLiteral("--to"), QStringLiteral("plain"), path});
    if (!pandoc.waitForFinished(60000) || pandoc.exitCode() != 0)
        return QString();
    return QString::fromUtf8(pandoc.readAllStandardOutput()).simplified();
}

// Builds a scripted answer for the peer. `truncateAfter` defaults to -1, which every whole-body
// row keeps. Rows that cut the reply short pass a byte count, such as 10 for the error JSON or 100
// for a 4096-byte success body.
HttpPeer::Reply reply(int status, const QByteArray &body, qint64 truncateAfter = -1)
{
    HttpPeer::Reply r;
    r.status = status;
    r.body = body;
    r.truncateAfter = truncateAfter;
    return r;
}

// A save panel whose answer may come with a file size limit that lasts until the
// test lets it go: only the write to the chosen file runs under it.
class LimitingPresenter : public ScriptedAlertPresenter
{
public:
    // When set, `presentSaveFile` creates a `FileSizeLimit` with this value and stores it in
    // `limit`. The limit then lasts until the test resets `limit`.
    std::optional<rlim_t> limitOnSave;
    std::optional<FileSizeLimit> limit;

protected:
    // The limit is put in place before the scripted answer is returned. The conversion has already
    // finished by the time the panel opens, so only the save that follows runs under the limit.
    std::optional<QString> presentSaveFile(const FilePanelRequest &request) override
    {
        if (limitOnSave)
            limit.emplace(*limitOnSave);
        return ScriptedAlertPresenter::presentSaveFile(request);
    }
};

} // namespace

// Runs against one `ExportPeer` created in `initTestCase` and shared by every test. Global
// observers and hooks route analytics events, auto-reports and sign-in requests into the fields
// below, and `init` clears them.
class tst_ServerPandocExporter : public QObject
{
    Q_OBJECT

    std::optional<ExportPeer> m_peer;
    // Each Analytics event as a name and its properties, in arrival order.
    QList<QPair<QString, QVariantMap>> m_events;
    // Reasons passed to the diagnostic auto-report observer. They can arrive after the command has
    // finished.
    QStringList m_reports;
    // Number of times the command asked for sign-in through the hook.
    int m_signInRequests = 0;

    // Makes the asynchronous export synchronous: the callback stores the result while `qWaitFor`
    // spins the event loop for up to 90 s. That exceeds the 60 s exporter timeout set in `init`,
    // so the exporter's own timeout reports first. With no answer at all, a Server error "no
    // answer" is returned so the checks fail rather than hang.
    ServerPandocExporter::Result exportNow(const QString &markdown, ServerPandocFormat format, const QString &name)
    {
        QNetworkAccessManager network;
        std::optional<ServerPandocExporter::Result> result;
        ServerPandocExporter::exportDocument(markdown, format, name, network, this,
                                             [&result](const ServerPandocExporter::Result &r) { result = r; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 90000))
            return {QString(), ServerPandocExporter::Error{ServerPandocExporter::Error::Kind::Server,
                                                           QStringLiteral("no answer")}};
        return *result;
    }

    // Runs the Export Document command on a tab named `fileName` and waits for its end.
    bool runCommand(DocumentManager &manager, ServerPandocFormat format)
    {
        // The commands act on the manager's current document, which is the note opened just
        // before.
        ServerExportCommands commands(manager);
        // The spy is attached before the call so that an emission during
        // `exportViaServerCurrentDocument` is still caught.
        QSignalSpy finished(&commands, &ServerExportCommands::exportFinished);
        commands.exportViaServerCurrentDocument(format);
        // Success is the first argument of the first `exportFinished` emission. No emission within
        // 90 s counts as failure.
        return finished.wait(90000) && finished.constFirst().constFirst().toBool();
    }

    QString openNote(DocumentManager &manager, const QString &fileName)
    {
        // Writes the sample markdown under `notes/` in the home folder and opens it, so it becomes
        // the document `runCommand` exports. Its file name drives the suggested save name, so
        // "talk.md" becomes "talk.html".
        const QString path = QDir::home().filePath(QStringLiteral("notes/") + fileName);
        writeFile(path, sampleMarkdown.toUtf8());
        manager.openFile(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_peer.emplace();
        m_peer->acceptToken(liveToken);
        // The endpoint is taken once, on first use.
        qputenv("SORVANE_EXPORT_URL", m_peer->baseURL().toString().toUtf8());
        // The endpoint is the peer's base URL joined with the export path.
        QCOMPARE(ServerPandocExporter::endpoint(), m_peer->http().url(QString::fromLatin1(ExportPeer::path)));
        // The peer converts with the real pandoc, and `plainText` reads outputs back with it, so
        // nothing here can pass without it.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty(), "pandoc is needed");
        // Each observer captures `this`. `cleanupTestCase` clears them so none outlives the test
        // object.
        Analytics::setObserver([this](const QString &name, const QVariantMap &properties) {
            m_events.append({name, properties});
        });
        DiagnosticUploader::setAutoReportObserver([this](const QString &reason, int) { m_reports.append(reason); });
        ServerExportCommands::setSignInHook([this] { ++m_signInRequests; });
    }

    void cleanupTestCase()
    {
        Analytics::setObserver(nullptr);
        DiagnosticUploader::setAutoReportObserver(nullptr);
        ServerExportCommands::setSignInHook(nullptr);
        // `init` installs a provider before each test, so it is cleared here too.
        ServerPandocExporter::setSessionProvider(nullptr);
    }

    void init()
    {
        // Runs before every test function and data row. It restores the provider and timeout that
        // `noSessionSendsNothing`, `commandNeedsSignIn` and `errorReplies` replace.
        ServerPandocExporter::setSessionProvider([] { return std::optional<QString>(QString::fromLatin1(liveToken)); });
        ServerPandocExporter::setTimeoutMs(60000);
        m_peer->http().clearRequests();
        // An empty disposition sets no header. `convertsEachFormat` sets its own per row.
        m_peer->contentDisposition.clear();
        m_events.clear();
        m_reports.clear();
        m_signInRequests = 0;
    }

    // Each row pairs the Content-Disposition the peer sends with the file name expected. The base
    // name always comes from the display name, and the extension comes from the header only when
    // its last path component has one. For example, "Paper.docx" gives "notes.docx", while
    // "filename=out" or "x.docx/.." fall back to the format's own extension. Slashes in the
    // display name become '-', so "../../up" stays inside the temp folder as "..-..-up.docx".
    void convertsEachFormat_data()
    {
        QTest::addColumn<ServerPandocFormat>("format");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<QString>("expectedName");

        QTest::newRow("docx, the server's extension on the document's name")
            << ServerPandocFormat(ServerPandocFormat::Docx) << QStringLiteral("notes")
            << QByteArray(R"(attachment; filename="Paper.docx")") << QStringLiteral("notes.docx");
        QTest::newRow("epub, no header") << ServerPandocFormat(ServerPandocFormat::Epub)
                                         << QStringLiteral("Harbour Book") << QByteArray() << QStringLiteral("Harbour Book.epub");
        QTest::newRow("latex, a name without extension, untitled")
            << ServerPandocFormat(ServerPandocFormat::Latex) << QStringLiteral("Untitled")
            << QByteArray("filename=out") << QStringLiteral("Untitled.tex");
        QTest::newRow("slides, the parameter in capitals is not read")
            << ServerPandocFormat(ServerPandocFormat::Revealjs) << QStringLiteral("talk")
            << QByteArray("attachment; FILENAME=deck.pdf") << QStringLiteral("talk.html");
        QTest::newRow("docx, a climbing name stays in the temp folder")
            << ServerPandocFormat(ServerPandocFormat::Docx) << QStringLiteral("../../up")
            << QByteArray(R"(attachment; filename="../../../../home/evil.docx")") << QStringLiteral("..-..-up.docx");
        QTest::newRow("latex, a last component without extension")
            << ServerPandocFormat(ServerPandocFormat::Latex) << QStringLiteral("paper")
            << QByteArray(R"(attachment; filename="x.docx/..")") << QStringLiteral("paper.tex");
    }

    void convertsEachFormat()
    {
        QFETCH(ServerPandocFormat, format);
        QFETCH(QString, displayName);
        QFETCH(QByteArray, disposition);
        QFETCH(QString, expectedName);
        m_peer->contentDisposition = disposition;

        const ServerPandocExporter::Result result = exportNow(sampleMarkdown, format, displayName);
        QVERIFY2(!result.error, qPrintable(result.error ? result.error->description() : QString()));
        QCOMPARE(QFileInfo(result.file).fileName(), expectedName);
        // The folder itself goes through `absoluteFilePath`, so both sides are compared as
        // absolute paths.
        QCOMPARE(QFileInfo(result.file).absolutePath(), QFileInfo(AppPaths::privateTempFolder()).absoluteFilePath());

        // Exactly one POST per export, with no retry.
        QCOMPARE(m_peer->requests().size(), 1);
        const HttpPeer::Request request = m_peer->requests().constFirst();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray(ExportPeer::path));
        QCOMPARE(request.headers.value("authorization"), "Bearer " + liveToken);
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
        // The body is compared as parsed JSON, so key order and spacing do not matter. The "to"
        // field is the format's raw value, such as "docx".
        QCOMPARE(QJsonDocument::fromJson(request.body).object(),
                 (QJsonObject{{QStringLiteral("markdown"), sampleMarkdown},
                              {QStringLiteral("from"), QStringLiteral("markdown")},
                              {QStringLiteral("to"), format.rawValue()}}));

        const QByteArray bytes = readFile(result.file);
        // Docx and epub are archives, so pandoc reads them back to plain text first. LaTeX and
        // reveal.js output are text, so their bytes are searched directly.
        switch (format.value()) {
        case ServerPandocFormat::Docx:
        case ServerPandocFormat::Epub:
            QVERIFY(plainText(result.file, format.rawValue()).contains(QStringLiteral("Lanterns glow beside the quiet tide.")));
            break;
        case ServerPandocFormat::Latex:
            QVERIFY(bytes.contains("\\section"));
            QVERIFY(bytes.contains("Lanterns glow"));
            break;
        case ServerPandocFormat::Revealjs:
            QVERIFY(bytes.contains("reveal"));
            QVERIFY(bytes.contains("Harbour Notes"));
            break;
        }
    }

    void aLaterExportOfTheSameNameReplacesTheFile()
    {
        // The same display name and format map to the same temp path. The second export must
        // overwrite the first: its heading "# Second take" shows up in the LaTeX, and "first" is
        // replaced.
        const ServerPandocExporter::Result first = exportNow(QStringLiteral("first"), ServerPandocFormat::Latex, QStringLiteral("same"));
        const ServerPandocExporter::Result second = exportNow(QStringLiteral("# Second take"), ServerPandocFormat::Latex, QStringLiteral("same"));
        QVERIFY(!first.error && !second.error);
        QCOMPARE(second.file, first.file);
        QVERIFY(readFile(second.file).contains("Second take"));
    }

    void errorReplies_data()
    {
        QTest::addColumn<HttpPeer::Reply>("scripted");
        QTest::addColumn<int>("timeoutMs");
        // The kind travels as an int because only the format and Reply types are registered for
        // test data. It is compared as an int too.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");

        const QString generic = QStringLiteral("Export failed. Please try again.");
        using Kind = ServerPandocExporter::Error::Kind;
        // A JSON object with a string "error" gives a Server error with that text. When "error" is
        // not a string, "message" is used instead.
        QTest::newRow("413 with error") << reply(413, R"({"error":"Document is too large to convert."})") << 60000
                                        << int(Kind::Server) << QStringLiteral("Document is too large to convert.");
        // Bodies that are not a JSON object give a Generic error with the fixed text. This covers
        // HTML, an array, or a body cut short, even on status 200.
        QTest::newRow("500 HTML") << reply(500, "<html><body>Internal Server Error</body></html>") << 60000
                                  << int(Kind::Generic) << generic;
        QTest::newRow("502 message") << reply(502, R"({"message":"Converter is restarting."})") << 60000
                                     << int(Kind::Server) << QStringLiteral("Converter is restarting.");
        QTest::newRow("error not a string, message taken") << reply(500, R"({"error":7,"message":"Try later."})")
                                                           << 60000 << int(Kind::Server) << QStringLiteral("Try later.");
        // An empty error string is still a server message, so the description stays empty rather
        // than falling back to the generic text.
        QTest::newRow("empty error kept") << reply(500, R"({"error":""})") << 60000 << int(Kind::Server) << QString();
        QTest::newRow("JSON array") << reply(500, R"(["error"])") << 60000 << int(Kind::Generic) << generic;
        QTest::newRow("error reply cut off") << reply(500, R"({"error":"never finished"})", 10) << 60000
                                             << int(Kind::Generic) << generic;
        QTest::newRow("success dropped mid-body") << reply(200, QByteArray(4096, 'x'), 100) << 60000
                                                  << int(Kind::Generic) << generic;
        // 401 gives NotSignedIn with its own text whatever the body says.
        QTest::newRow("401") << reply(401, R"({"error":"expired"})") << 60000 << int(Kind::NotSignedIn)
                             << QStringLiteral("Sign in to sorv.ane to export this format.");
        // The peer never answers. The 300 ms timeout set for this row makes the exporter give up
        // long before `exportNow` would.
        HttpPeer::Reply held;
        held.stall = true;
        QTest::newRow("held past the timeout") << held << 300 << int(Kind::Generic) << generic;
    }

    void errorReplies()
    {
        QFETCH(HttpPeer::Reply, scripted);
        QFETCH(int, timeoutMs);
        QFETCH(int, kind);
        QFETCH(QString, description);
        // The scripted reply serves only the next request. Later requests are converted normally
        // again.
        m_peer->scriptNext(scripted);
        ServerPandocExporter::setTimeoutMs(timeoutMs);

        const ServerPandocExporter::Result result =
            exportNow(sampleMarkdown, ServerPandocFormat::Docx, QStringLiteral("failing"));
        QVERIFY(result.error);
        QCOMPARE(int(result.error->kind), kind);
        QCOMPARE(result.error->description(), description);
        QVERIFY(result.file.isEmpty());
        // One request was sent even though it failed. Errors are not retried.
        QCOMPARE(m_peer->requests().size(), 1);
    }

    void noSessionSendsNothing_data()
    {
        QTest::addColumn<bool>("hasProvider");
        QTest::newRow("no provider yet") << false;
        QTest::newRow("signed out") << true;
    }

    void noSessionSendsNothing()
    {
        QFETCH(bool, hasProvider);
        // The provider is wrapped in `SessionProvider` so both arms of the conditional share a
        // type with `nullptr`. A missing provider and one returning no token must behave the same.
        ServerPandocExporter::setSessionProvider(
            hasProvider ? ServerPandocExporter::SessionProvider([] { return std::optional<QString>(); }) : nullptr);
        const ServerPandocExporter::Result result =
            exportNow(sampleMarkdown, ServerPandocFormat::Epub, QStringLiteral("notes"));
        QVERIFY(result.error);
        QCOMPARE(result.error->kind, ServerPandocExporter::Error::Kind::NotSignedIn);
        // Without a token nothing reaches the peer.
        QVERIFY(m_peer->requests().isEmpty());
    }

    // Rows exercise `suggestedFilename` directly, with docx as the fallback extension. For
    // example, "filename=\t Paper.odt ; size=4" loses its blanks and stops at the semicolon,
    // giving odt. A lone quote counts as a name without an extension, so it falls back to docx.
    // Only the last path component's extension is read, so the climbing path gives "notes.sh".
    void fileNames_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("disposition");
        QTest::addColumn<QString>("expected");

        QTest::newRow("quoted name after a semicolon") << "notes" << R"(attachment; filename="Paper.docx")" << "notes.docx";
        QTest::newRow("blanks and another parameter")
            << "notes" << "attachment; filename=\t Paper.odt ; size=4" << "notes.odt";
        QTest::newRow("no extension") << "notes" << "filename=out" << "notes.docx";
        QTest::newRow("capitals not read") << "notes" << "FILENAME=a.pdf" << "notes.docx";
        QTest::newRow("empty quotes") << "notes" << R"(filename="")" << "notes.docx";
        QTest::newRow("one quote kept as a name") << "notes" << "filename=\"" << "notes.docx";
        QTest::newRow("climbing path") << "notes" << R"(filename="../../../etc/cron.d/job.sh")" << "notes.sh";
        // An extension that could not name the file as it reads: a NUL ends the name
        // early, and a character that names a raw byte stores it where the name no
        // longer reaches it. The format's own extension serves.
        QTest::newRow("NUL in the extension") << "notes" << QStringLiteral("filename=\"Paper.do") + QChar(0) + "cx\""
                                              << "notes.docx";
        QTest::newRow("extension naming a raw byte") << "notes" << QStringLiteral("filename=Paper.d\U0010FCBEcx")
                                                     << "notes.docx";
        // An empty disposition here means no header at all. The fallback name comes from the
        // display name alone: slash and colon become '-', giving "a-b- c.docx".
        QTest::newRow("slash and colon") << "a/b: c" << "" << "a-b- c.docx";
        QTest::newRow("white space only") << " \t\n" << "" << "Untitled.docx";
        // One trailing ".md" is dropped, compared without regard to case, and ".md.enc" is dropped
        // as a whole. Any other suffix, such as ".markdown", stays before the new extension.
        QTest::newRow("suffix letter case ignored") << "Notes.MD" << "" << "Notes.docx";
        QTest::newRow("one suffix only") << "draft.md.md" << "" << "draft.md.docx";
        QTest::newRow("encrypted suffix") << "secret.md.enc" << "" << "secret.docx";
        QTest::newRow("inner blanks kept, outer trimmed") << "  my notes.markdown " << "" << "my notes.markdown.docx";
    }

    void fileNames()
    {
        QFETCH(QString, displayName);
        QFETCH(QString, disposition);
        QFETCH(QString, expected);
        // An empty column value becomes `nullopt`, so no row can pass a header that is present but
        // empty.
        const std::optional<QString> header = disposition.isEmpty() ? std::nullopt : std::optional(disposition);
        QCOMPARE(ServerPandocExporter::suggestedFilename(header, displayName, ServerPandocFormat::Docx), expected);
    }

    void formatRawValues()
    {
        QStringList raw;
        // Every case must survive a round trip through its raw value.
        for (ServerPandocFormat format : ServerPandocFormat::allCases()) {
            raw << format.rawValue();
            QCOMPARE(ServerPandocFormat::fromRawValue(format.rawValue()), std::optional(format));
        }
        QCOMPARE(raw, (QStringList{"docx", "epub", "latex", "revealjs"}));
        // Matching is exact: case counts, blanks are not trimmed, and no alias such as "tex" is
        // accepted.
        for (const char *other : {"DOCX", "tex", "html", "", " docx"})
            QVERIFY(!ServerPandocFormat::fromRawValue(QString::fromLatin1(other)));
    }

    // Only an executable pandoc on the PATH counts.
    void locatesPandoc_data()
    {
        QTest::addColumn<bool>("executable");
        QTest::newRow("executable") << true;
        QTest::newRow("not executable") << false;
    }

    void locatesPandoc()
    {
        QFETCH(bool, executable);
        // Each row gets its own folder, so the non-executable row cannot find the script the other
        // row made executable.
        const QString bin = QDir::home().filePath(executable ? QStringLiteral("bin-x") : QStringLiteral("bin-plain"));
        const QString pandoc = QDir(bin).filePath(QStringLiteral("pandoc"));
        QVERIFY(writeFile(pandoc, "#!/bin/sh\n"));
        // Only the owner-execute bit differs between the rows.
        QFile::setPermissions(pandoc, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | (executable ? QFileDevice::ExeOwner : QFileDevice::Permissions()));
        const QByteArray path = qgetenv("PATH");
        // PATH holds only the scratch folder. It is restored before the compare, so a failing
        // check does not leave PATH changed for later tests.
        qputenv("PATH", QFile::encodeName(bin));
        const QString found = PandocExporter::locatePandoc();
        qputenv("PATH", path);
        QCOMPARE(found, executable ? pandoc : QString());
    }

    void endpointOverride_data()
    {
        QTest::addColumn<QString>("override");
        QTest::addColumn<bool>("taken");
        QTest::newRow("none") << "" << false;
        QTest::newRow("https") << "https://convert.example.org/base/" << true;
        QTest::newRow("http to loopback") << "http://127.0.0.1:8765" << true;
        QTest::newRow("http to localhost") << "http://localhost:8765" << true;
        QTest::newRow("http elsewhere") << "http://convert.example.org" << false;
        QTest::newRow("another scheme") << "ftp://127.0.0.1/" << false;
        QTest::newRow("not a URL") << "convert.example.org" << false;
    }

    void endpointOverride()
    {
        QFETCH(QString, override);
        QFETCH(bool, taken);
        // An empty override yields the built-in https endpoint with the export path.
        const QUrl builtIn = ServerPandocExporter::endpointFor(QString());
        QCOMPARE(builtIn.scheme(), QStringLiteral("https"));
        QCOMPARE(builtIn.path(), QString::fromLatin1(ExportPeer::path));
        if (!taken && !override.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("SORVANE_EXPORT_URL")));
        const QUrl url = ServerPandocExporter::endpointFor(override);
        if (taken) {
            QCOMPARE(url.host(), QUrl(override).host());
            QVERIFY(url.path().endsWith(QString::fromLatin1(ExportPeer::path)));
            // A base path ending in '/' must be joined without producing a doubled slash.
            QVERIFY(!url.path().contains(QStringLiteral("//")));
        } else {
            QCOMPARE(url, builtIn);
        }
    }

    // The command: panel, copy, alerts, the event and the sign-in hook.
    void commandSavesWhereChosen()
    {
        // The presenter is not handed to the command, yet the test reads its panels and alerts
        // afterwards.
        ScriptedAlertPresenter presenter;
        DocumentManager manager;
        openNote(manager, QStringLiteral("talk.md"));
        const QString target = QDir::home().filePath(QStringLiteral("out/talk-slides.html"));
        // The target already holds older bytes, which the save must replace.
        QVERIFY(writeFile(target, "an older deck"));
        presenter.saveAnswers = {target};

        QVERIFY(runCommand(manager, ServerPandocFormat::Revealjs));
        QCOMPARE(presenter.savePanels.size(), 1);
        QCOMPARE(presenter.savePanels.constFirst().suggestedName, QStringLiteral("talk.html"));
        // The save panel carries no name filters.
        QVERIFY(presenter.savePanels.constFirst().nameFilters.isEmpty());
        QVERIFY(presenter.alerts.isEmpty());
        // The chosen file holds exactly the bytes of the converted file in the private temp
        // folder.
        QCOMPARE(readFile(target), readFile(QDir(AppPaths::privateTempFolder()).filePath(QStringLiteral("talk.html"))));
        QVERIFY(readFile(target).contains("reveal"));
        // A successful run records exactly one event, carrying the format's raw value.
        QCOMPARE(m_events, (QList<QPair<QString, QVariantMap>>{
                               {QStringLiteral("export_pandoc"), {{QStringLiteral("format"), QStringLiteral("revealjs")}}}}));
    }

    void commandNeedsSignIn_data()
    {
        QTest::addColumn<bool>("signedIn");
        // The peer accepts only the live token, so "revoked-token" gets a 401 after one request.
        // With no session, nothing is sent.
        QTest::newRow("server refuses the token") << true;
        QTest::newRow("no session, nothing sent") << false;
    }

    void commandNeedsSignIn()
    {
        QFETCH(bool, signedIn);
        ServerPandocExporter::setSessionProvider([signedIn] {
            return signedIn ? std::optional<QString>(QStringLiteral("revoked-token")) : std::nullopt;
        });
        ScriptedAlertPresenter presenter;
        DocumentManager manager;
        openNote(manager, QStringLiteral("notes.md"));

        QVERIFY(!runCommand(manager, ServerPandocFormat::Docx));
        QCOMPARE(m_peer->requests().size(), signedIn ? 1 : 0);
        // Both paths end the same way: one alert, one sign-in request, no save panel and no
        // analytics event.
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.constFirst().messageText, QStringLiteral("Could not export document"));
        QCOMPARE(presenter.alerts.constFirst().informativeText, QStringLiteral("Sign in to sorv.ane to export this format."));
        QCOMPARE(m_signInRequests, 1);
        QVERIFY(presenter.savePanels.isEmpty());
        // The auto-report can arrive after `exportFinished`, so the test waits for it before
        // comparing.
        QVERIFY(QTest::qWaitFor([this] { return !m_reports.isEmpty(); }));
        QCOMPARE(m_reports, QStringList{QStringLiteral("export_failed")});
        QVERIFY(m_events.isEmpty());
    }

    void serverMessageShownInTheAlert()
    {
        // A server error other than 401 shows its own message in the alert and does not ask for
        // sign-in.
        m_peer->scriptNext(reply(413, R"({"error":"Document is too large to convert."})"));
        ScriptedAlertPresenter presenter;
        DocumentManager manager;
        openNote(manager, QStringLiteral("big.md"));
        QVERIFY(!runCommand(manager, ServerPandocFormat::Epub));
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.constFirst().informativeText, QStringLiteral("Document is too large to convert."));
        QCOMPARE(m_signInRequests, 0);
        QVERIFY(presenter.savePanels.isEmpty());
    }

    // The chosen file holds its old bytes until the new ones are all written.
    void commandKeepsTheOldFile_data()
    {
        // One row leaves `saveAnswers` empty. The other answers with the target and writes under a
        // 512-byte file size limit, which cuts the write short.
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("panel cancelled") << true;
        QTest::newRow("write cut short by a size limit") << false;
    }

    void commandKeepsTheOldFile()
    {
        QFETCH(bool, cancelled);
        LimitingPresenter presenter;
        DocumentManager manager;
        openNote(manager, QStringLiteral("keep.md"));
        const QString target = QDir::home().filePath(QStringLiteral("kept/keep.docx"));
        const QByteArray old = "the report as it was sent last week";
        // The old bytes must still be there after either row.
        QVERIFY(writeFile(target, old));
        if (!cancelled) {
            presenter.saveAnswers = {target};
            presenter.limitOnSave = 512;
        }

        // Both rows report failure: one because the panel gave no file, the other because the
        // write broke off.
        QVERIFY(!runCommand(manager, ServerPandocFormat::Docx));
        // Released right after the command, so no later write in the process runs under the limit.
        presenter.limit.reset();
        QCOMPARE(readFile(target), old);
        // Hidden files are listed too, so any leftover sibling file from the save would be seen.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("keep.docx")});
        QCOMPARE(presenter.savePanels.size(), 1);
        // Cancelling is silent. A failed write raises an alert with a non-empty reason.
        QCOMPARE(presenter.alerts.size(), cancelled ? 0 : 1);
        if (!cancelled) {
            QCOMPARE(presenter.alerts.constFirst().messageText, QStringLiteral("Could not export document"));
            QVERIFY(!presenter.alerts.constFirst().informativeText.isEmpty());
        }
        // No event is recorded unless the save completes.
        QVERIFY(m_events.isEmpty());
        // The converted file stays for a later try.
        QVERIFY(QFile::exists(QDir(AppPaths::privateTempFolder()).filePath(QStringLiteral("keep.docx"))));
    }
};

SORVANE_TEST_MAIN(tst_ServerPandocExporter)
#include "tst_ServerPandocExporter.moc"
