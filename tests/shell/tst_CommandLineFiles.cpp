#include "LaunchedApp.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// A file called `name` in `folder`: by its name a folder, a FIFO, a file past the size
// cap, one that is not UTF-8 or a link to /dev/zero; any other name is a short text.
bool makeFile(const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    if (name == QLatin1String("folder.md"))
        return QDir().mkdir(path);
    if (name == QLatin1String("pipe.md"))
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (name == QLatin1String("zero.md"))
        return QFile::link(QStringLiteral("/dev/zero"), path);
    if (name == QLatin1String("latin.md"))
        return writeFile(path, "caf\xE9\n");
    if (name == QLatin1String("large.md")) {
        // Sparse: 65 MB that take no disk.
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(qint64(65) * 1024 * 1024);
    }
    return writeFile(path, "# " + name.toUtf8() + '\n');
}

// The texts of the alerts the application reported: message, informative, accessory.
QList<QStringList> alertsIn(const QByteArray &output)
{
    QList<QStringList> alerts;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.startsWith("alert "))
            continue;
        QStringList texts;
        for (const QJsonValue &text : QJsonDocument::fromJson(line.mid(6)).array())
            texts << text.toString();
        alerts << texts;
    }
    return alerts;
}

} // namespace

// The built application started with files on its command line: every argument is a
// file ("--" once ends the options), none is taken by Qt as its own option, and what
// cannot be opened is said in one alert that names each file as given and says why.
class tst_CommandLineFiles : public QObject
{
    Q_OBJECT

    // A home past the first launch with a folder of `files` in it, whose path is
    // returned (empty on failure).
    static QString prepare(const QTemporaryDir &home, const QStringList &files)
    {
        if (!home.isValid() || !prepareHome(home.path(), {QStringLiteral("files")}))
            return {};
        const QString folder = QFileInfo(home.filePath(QStringLiteral("files"))).canonicalFilePath();
        for (const QString &name : files) {
            if (!makeFile(folder, name))
                return {};
        }
        return folder;
    }

    static QStringList inFolder(const QString &folder, QStringList texts)
    {
        for (QString &text : texts)
            text.replace(QStringLiteral("DIR"), folder);
        return texts;
    }

private Q_SLOTS:
    void argumentsAreFiles_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("opened");
        // Message, informative text and path of the one alert; none when empty.
        QTest::addColumn<QStringList>("alert");
        const auto list = [](std::initializer_list<const char *> texts) {
            QStringList out;
            for (const char *text : texts)
                out << QString::fromUtf8(text);
            return out;
        };

        QTest::newRow("a dash name, the end of options and another")
            << list({"-dash.md", "--", "-x.md"}) << list({"-dash.md", "-x.md"}) << list({"-dash.md", "-x.md"})
            << QStringList();
        QTest::newRow("-reverse after the end of options")
            << list({"--", "-reverse"}) << list({"-reverse"}) << list({"-reverse"}) << QStringList();
        QTest::newRow("-reverse alone") << list({"-reverse"}) << list({"-reverse"}) << list({"-reverse"})
                                        << QStringList();
        QTest::newRow("a second end of options is a file")
            << list({"--", "--"}) << list({"--"}) << list({"--"}) << QStringList();
        QTest::newRow("the end of options alone opens nothing")
            << list({"--"}) << list({"--"}) << QStringList() << QStringList();
        QTest::newRow("a link-like name after the end of options")
            << list({"--", "sorvane:notes.md"}) << list({"sorvane:notes.md"}) << list({"sorvane:notes.md"})
            << QStringList();
        // "-platform" names a file like any other, which is not there.
        QTest::newRow("-platform and a file")
            << list({"-platform", "notes.md"}) << list({"notes.md"}) << list({"notes.md"})
            << list({"Could not open file", "sorv.ane could not open \"-platform\": there is no such file.",
                     "DIR/-platform"});
        QTest::newRow("files that cannot be opened as text")
            << list({"folder.md", "pipe.md", "large.md", "latin.md", "zero.md", "notes.md"})
            << list({"folder.md", "pipe.md", "large.md", "latin.md", "zero.md", "notes.md"}) << list({"notes.md"})
            << list({"Could not open file",
                     "sorv.ane could not open 5 files.\n\n"
                     "DIR/folder.md: it is a folder\n"
                     "DIR/pipe.md: it is not a regular file\n"
                     "DIR/large.md: the file is larger than 64 MB, more than the editor can work with\n"
                     "DIR/latin.md: it is not UTF-8 text\n"
                     "DIR/zero.md: it is not a regular file",
                     ""});
    }

    void argumentsAreFiles()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, alert);
        QTemporaryDir home;
        const QString folder = prepare(home, files);
        QVERIFY(!folder.isEmpty());
        for (QString &name : opened)
            name = QDir(folder).filePath(name);
        alert = inFolder(folder, alert);

        LaunchedApp app(launchEnvironment(home.path()), folder);
        QVERIFY(app.start(arguments));
        if (alert.isEmpty()) {
            // Printed once launching is over, which an alert would hold up.
            QVERIFY2(TestDeadline::waitFor([&] {
                         return app.output().contains("\nlaunched ") || !alertsIn(app.output()).isEmpty()
                                || !app.isRunning();
                     }),
                     app.output().constData());
            QVERIFY2(app.isRunning(), qPrintable(app.ending()));
            QVERIFY2(app.output().contains("\nlaunched left-to-right\n"), app.output().constData());
            QCOMPARE(alertsIn(app.output()), QList<QStringList>());
        } else {
            QVERIFY2(TestDeadline::waitFor([&] { return !alertsIn(app.output()).isEmpty() || !app.isRunning(); }),
                     app.output().constData());
            QVERIFY2(app.isRunning(), qPrintable(app.ending()));
            QCOMPARE(alertsIn(app.output()), QList<QStringList>{alert});
        }
        QCOMPARE(app.tabs(), opened);
    }

    // Handed to the running window by a second launch, a link is still named by its
    // own path in the alert, and each file says why it did not open.
    void handedOverLinkKeepsItsName()
    {
        QTemporaryDir home;
        const QString folder = prepare(home, {QStringLiteral("zero.md"), QStringLiteral("folder.md")});
        QVERIFY(!folder.isEmpty());
        LaunchedApp first(launchEnvironment(home.path()), home.path());
        QVERIFY(first.start());
        QVERIFY2(TestDeadline::waitFor([&] { return first.output().contains("\nlaunched ") || !first.isRunning(); }),
                 qPrintable(first.ending()));

        LaunchedApp second(launchEnvironment(home.path()), folder);
        QVERIFY(second.start({QStringLiteral("zero.md"), QStringLiteral("folder.md")}));
        QVERIFY2(second.exitsCleanly(TestDeadline::remainingMs()), qPrintable(second.ending()));

        QVERIFY2(TestDeadline::waitFor([&] { return !alertsIn(first.output()).isEmpty(); }),
                 first.output().constData());
        QCOMPARE(alertsIn(first.output()),
                 QList<QStringList>{inFolder(folder, {QStringLiteral("Could not open file"),
                                                      QStringLiteral("sorv.ane could not open 2 files.\n\n"
                                                                     "DIR/zero.md: it is not a regular file\n"
                                                                     "DIR/folder.md: it is a folder"),
                                                      QString()})});
        QVERIFY(first.isRunning());
    }
};

SORVANE_TEST_MAIN(tst_CommandLineFiles)
#include "tst_CommandLineFiles.moc"
