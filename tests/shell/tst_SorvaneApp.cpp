#include "TestEnvironment.h"
#include "TestFiles.h"
#include "platform/AtomicFile.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

class tst_SorvaneApp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A save past `ulimit -f` fails like any write error (reported, file kept) instead
    // of SIGXFSZ ending the editor with its unsaved tabs.
    void fileSizeLimitFailsTheSave()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("doc.md"));
        QVERIFY(writeFile(path, "original\n"));

        QProcess child;
        child.setChildProcessModifier([] {
            // As a shell's `ulimit -f 256` leaves it: the signal at its default.
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{256 * 1024, 256 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        child.start(QStringLiteral(SAVE_CHILD), {path, QString::number(1024 * 1024)});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(output.contains("saved no\n"), output.constData());
        QVERIFY2(output.contains("alert sorv.ane could not save \"doc.md\": "), output.constData());

        QCOMPARE(readFile(path), QByteArray("original\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("doc.md")});
    }

    void permissionsMeetTheSave_data()
    {
        QTest::addColumn<bool>("folderReadOnly");
        QTest::addColumn<QString>("alert");   // empty: saved
        QTest::newRow("read-only file") << false << QStringLiteral("sorv.ane could not save \"doc.md\": the file is read-only.");
        // The folder takes no new file, the file itself may be written: it is written
        // into, once a whole copy of the text is kept elsewhere.
        QTest::newRow("read-only folder") << true << QString();
    }

    // A file whose permissions refuse the write is told as such, in those words, and
    // stays as it was; a writable file in a folder that takes no new files is saved.
    void permissionsMeetTheSave()
    {
        QFETCH(bool, folderReadOnly);
        QFETCH(QString, alert);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("doc.md"));
        QVERIFY(writeFile(path, "original\n"));
        const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        const auto exe = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(folderReadOnly ? dir.path() : path, folderReadOnly ? readOnly | exe : readOnly));
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        });

        QProcess child;
        const QStringList arguments{path, QStringLiteral("3")};
        if (::geteuid() == 0) {
            // Root writes through permission bits; without these two capabilities it does not.
            if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                QSKIP("as root, setpriv is needed to meet a read-only file");
            child.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--bounding-set=-dac_override,-dac_read_search"),
                                                               QStringLiteral(SAVE_CHILD)}
                                                       + arguments);
        } else {
            child.start(QStringLiteral(SAVE_CHILD), arguments);
        }
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        if (alert.isEmpty()) {
            QVERIFY2(output == "saved yes\n", output.constData());
            QCOMPARE(readFile(path), QByteArray("xxx"));
        } else {
            QVERIFY2(output.contains("saved no\n"), output.constData());
            QVERIFY2(output.contains("alert " + alert.toUtf8() + "\n"), output.constData());
            QCOMPARE(readFile(path), QByteArray("original\n"));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("doc.md")});
        // The copy kept while the file was written into goes once it is.
        QVERIFY(!QFileInfo::exists(AtomicFile::pendingCopiesFolder()));
    }
};

SORVANE_TEST_MAIN(tst_SorvaneApp)
#include "tst_SorvaneApp.moc"
