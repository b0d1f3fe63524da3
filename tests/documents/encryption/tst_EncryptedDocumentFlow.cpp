/*
 * Exercises encrypting a document and opening encrypted files through EncryptedDocumentFlow, with
 * every dialog replaced by a scripted double. init installs fresh alert, passphrase-prompt and
 * user-presence doubles as the shared instances and a new temporary folder; cleanup unregisters
 * and deletes them. Each test loads answers into the doubles first, calls one flow entry point,
 * and once it returns checks the recorded requests, the files on disk and what the keyring holds.
 * ManagerRecord stands in for the document manager by collecting each hook call. The
 * keyring-failure rows change keyring state for the whole process, so each runs only when an
 * environment variable selects it.
 */
#include "EncryptionDoubles.h"
#include "TestEnvironment.h"

#include "documents/encryption/EncryptedDocumentFlow.h"
#include "documents/encryption/EncryptionService.h"
#include "documents/encryption/PassphraseStore.h"
#include "platform/AlertPresenter.h"
#include "storage/SecretServiceItems.h"

#include "SecretServicePeer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

// Lets UserPresence::Answer be a QTest data column that QFETCH can read back.
Q_DECLARE_METATYPE(UserPresence::Answer)

namespace {
// Records every alert and file panel instead of showing it. Alerts take their answers from a
// script in order, the save panel returns savePath, and the open panel calls its completion with
// openPaths before it returns.
class ScriptedAlerts : public AlertPresenter
{
public:
    // Kept in the order shown, so tests check them by position and through messages().
    QList<AlertRequest> alerts;
    QList<int> answers; // per alert, in order; 0 when the script runs out
    QList<FilePanelRequest> panels;
    // When left unset, the save panel returns no path, which the "save panel cancelled" row
    // depends on.
    std::optional<QString> savePath;
    QStringList openPaths;

    int runModal(const AlertRequest &request) override
    {
        alerts.append(request);
        // An answer is a button index: 0 is the first button of the request (for example "Save in
        // Keyring") and 1 the second ("Don't save"). Each alert uses up one answer.
        return answers.isEmpty() ? 0 : answers.takeFirst();
    }
    QStringList messages() const
    {
        // Only the titles, so one QCOMPARE can check the whole sequence of alerts.
        QStringList out;
        for (const AlertRequest &a : alerts)
            out.append(a.messageText);
        return out;
    }

protected:
    std::optional<QString> presentSaveFile(const FilePanelRequest &request) override
    {
        panels.append(request);
        return savePath;
    }
    void presentOpenFiles(const FilePanelRequest &request,
                          std::function<void(const QStringList &)> completion) override
    {
        panels.append(request);
        // The completion runs synchronously, so openEncryptedFile has finished when it returns. An
        // empty list stands for choosing nothing.
        completion(openPaths);
    }
};

// What the document manager would see of one command.
struct ManagerRecord {
    QStringList saveErrors;
    QStringList openFailures;
    QStringList recent;
    // Each pair holds the decrypted text and the source path, as openUsesTheStoredPassphrase
    // checks.
    QList<QPair<QString, QString>> presented;

    // The braced list fills Hooks in member order: save error, open failure, recent file, present.
    // Each lambda captures this, so the record must stay alive while the flow runs, which the
    // stack locals in each test ensure.
    EncryptedDocumentFlow::Hooks hooks()
    {
        return {
            [this](const QString &d) { saveErrors.append(d); },
            [this](const QString &p) { openFailures.append(p); },
            [this](const QString &p) { recent.append(p); },
            [this](const QString &t, const QString &p) { presented.append({t, p}); },
        };
    }
};

// The second entry defaults to empty and is meant for the open prompt, which asks only once
// (confirming is false).
std::optional<PassphraseAnswer> typed(const QString &first, const QString &second = QString())
{
    return PassphraseAnswer{first, second};
}

QByteArray contents(const QString &path)
{
    // Returns an empty array when the file cannot be opened, so a missing file fails the
    // comparison.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // A failing QVERIFY returns only from this helper, not from the calling test, which then
    // carries on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// What a sign-in does first: the launch's one request to unlock the keyring.
QCoro::Task<void> askAsASignInDoes(std::optional<std::int32_t> *answer)
{
    // The answer is written only when the request completes, so the caller must keep the optional
    // alive and poll it.
    auto asking = SecretServiceItems::ensureUsable();
    *answer = co_await std::move(asking);
}
} // namespace

// Runs inside a throwaway gnome-keyring (registered with KEYRING).
class tst_EncryptedDocumentFlow : public QObject
{
    Q_OBJECT

    ScriptedAlerts *alerts = nullptr;
    // Each test gets new doubles from init, and cleanup deletes them.
    ScriptedPassphrasePrompt *prompt = nullptr;
    FakeUserPresence *presence = nullptr;
    QTemporaryDir *folder = nullptr;

    // Every file is placed in the per-test temporary folder, so "folder is empty" and file-list
    // checks see only what this test wrote.
    QString path(const QString &name) const { return folder->filePath(name); }

private Q_SLOTS:
    void init()
    {
        alerts = new ScriptedAlerts;
        prompt = new ScriptedPassphrasePrompt;
        presence = new FakeUserPresence;
        folder = new QTemporaryDir;
        // The flow reaches its dialogs through these shared accessors, so the doubles must be
        // installed before any flow call.
        AlertPresenter::setShared(alerts);
        PassphrasePrompt::setShared(prompt);
        UserPresence::setShared(presence);
    }

    void cleanup()
    {
        // Unregistered before they are deleted, so no dangling shared pointer outlives the test.
        AlertPresenter::setShared(nullptr);
        PassphrasePrompt::setShared(nullptr);
        UserPresence::setShared(nullptr);
        delete alerts;
        delete prompt;
        delete presence;
        delete folder;
    }

    void encryptWritesTheFileAndStoresThePassphrase()
    {
        const QString target = path(QStringLiteral("Plan.md.enc"));
        // First the entries differ, then they agree.
        prompt->answers = {typed("one", "two"), typed("s3cret ✓", "s3cret ✓")};
        alerts->savePath = target;
        alerts->answers = {0, 0, 0}; // mismatch OK, "Save in Keyring", "Encrypted" OK
        ManagerRecord manager;
        const QString text = QStringLiteral("# Plan\n\nGrüße ✓\n");

        EncryptedDocumentFlow::encryptDocument(QStringLiteral("Plan.md"), text, QStringLiteral("Plan"),
                                               manager.hooks());

        // Two prompts: the mismatch leads to a second ask, and both ask for confirmation.
        QCOMPARE(prompt->requests.size(), 2);
        QCOMPARE(prompt->requests.first().messageText, QStringLiteral("Encrypt \"Plan.md\""));
        QCOMPARE(prompt->requests.first().informativeText,
                 QStringLiteral("Choose a passphrase. Without it, this file cannot be recovered."));
        QVERIFY(prompt->requests.first().confirming && prompt->requests.last().confirming);
        // Only one save panel appears, even though the prompt was shown twice, because the panel
        // comes after the entries agree.
        QCOMPARE(alerts->panels.size(), 1);
        QCOMPARE(alerts->panels.first().suggestedName, QStringLiteral("Plan.md.enc"));
        QVERIFY(alerts->panels.first().nameFilters.isEmpty());
        QCOMPARE(alerts->messages(), (QStringList{QStringLiteral("Passphrases don't match"),
                                                  QStringLiteral("Save passphrase to keyring?"),
                                                  QStringLiteral("Encrypted")}));
        QCOMPARE(alerts->alerts.at(1).informativeText,
                 QStringLiteral("Opening this file later will authenticate via your login password instead of "
                                "re-typing the passphrase."));
        QCOMPARE(alerts->alerts.at(1).buttons,
                 (QStringList{QStringLiteral("Save in Keyring"), QStringLiteral("Don't save")}));
        QCOMPARE(alerts->alerts.at(2).informativeText,
                 QStringLiteral("Plan.md.enc has been written. The plaintext document is still open — save or "
                                "close it separately."));

        // The file decrypts with the agreed passphrase back to the exact text, non-ASCII
        // characters included.
        QCOMPARE(EncryptionService::decrypt(contents(target), QStringLiteral("s3cret ✓")), std::optional(text));
        // The keyring item is keyed by the written path, so it can be read back with that path.
        QCOMPARE(PassphraseStore(*presence).read(target), std::optional<QString>(QStringLiteral("s3cret ✓")));
        QCOMPARE(manager.recent, QStringList{target});
        QVERIFY(manager.saveErrors.isEmpty());
        // Encrypting does not open the encrypted file as a document.
        QVERIFY(manager.presented.isEmpty());
    }

    void encryptStopsWhenCancelled_data()
    {
        QTest::addColumn<QList<std::optional<PassphraseAnswer>>>("answers");
        QTest::addColumn<bool>("panelChosen");
        QTest::addColumn<int>("panels");
        // In the first three rows a save path is ready but the flow stops before the panel (0
        // panels). In the last row the panel opens once but returns no path.
        QTest::newRow("prompt cancelled") << QList<std::optional<PassphraseAnswer>>{std::nullopt} << true << 0;
        // An empty passphrase ends the flow just as a cancel does.
        QTest::newRow("empty passphrase") << QList<std::optional<PassphraseAnswer>>{typed("", "")} << true << 0;
        QTest::newRow("cancelled after a mismatch")
            << QList<std::optional<PassphraseAnswer>>{typed("a", "b"), std::nullopt} << true << 0;
        QTest::newRow("save panel cancelled") << QList<std::optional<PassphraseAnswer>>{typed("pw", "pw")} << false
                                              << 1;
    }

    void encryptStopsWhenCancelled()
    {
        QFETCH(QList<std::optional<PassphraseAnswer>>, answers);
        QFETCH(bool, panelChosen);
        QFETCH(int, panels);
        prompt->answers = answers;
        if (panelChosen)
            alerts->savePath = path(QStringLiteral("never.md.enc"));
        ManagerRecord manager;
        EncryptedDocumentFlow::encryptDocument(QStringLiteral("T"), QStringLiteral("text"), QStringLiteral("T"),
                                               manager.hooks());
        QCOMPARE(alerts->panels.size(), panels);
        // Whichever step stops it, nothing is written to the folder.
        QVERIFY(QDir(folder->path()).isEmpty());
        QVERIFY(manager.recent.isEmpty() && manager.saveErrors.isEmpty());
    }

    void encryptWithoutKeyringLeavesNoItem()
    {
        const QString target = path(QStringLiteral("nokeyring.md.enc"));
        prompt->answers = {typed("pw", "pw")};
        alerts->savePath = target;
        alerts->answers = {1, 0}; // "Don't save"
        ManagerRecord manager;
        EncryptedDocumentFlow::encryptDocument(QStringLiteral("T"), QStringLiteral("x"), QStringLiteral("T"),
                                               manager.hooks());
        QVERIFY(QFile::exists(target));
        // Choosing "Don't save" leaves the keyring without an item for the file.
        QCOMPARE(PassphraseStore(*presence).read(target), std::nullopt);
    }

    void failedWriteReportsAndWritesNothing()
    {
        // A regular file is created where the target's parent folder should be, so the write
        // cannot succeed.
        writeFile(path(QStringLiteral("plain")), "a file, not a folder");
        const QString target = path(QStringLiteral("plain/inside.md.enc"));
        prompt->answers = {typed("pw", "pw")};
        alerts->savePath = target;
        ManagerRecord manager;
        EncryptedDocumentFlow::encryptDocument(QStringLiteral("T"), QStringLiteral("x"), QStringLiteral("T"),
                                               manager.hooks());
        QCOMPARE(manager.saveErrors.size(), 1);
        QVERIFY(!manager.saveErrors.first().isEmpty());
        QVERIFY(alerts->alerts.isEmpty()); // no keyring offer, no "Encrypted"
        QVERIFY(manager.recent.isEmpty());
        // Only the blocking file remains: no partial output beside it.
        QCOMPARE(QDir(folder->path()).entryList(QDir::Files), QStringList{QStringLiteral("plain")});
    }

    void failedWriteKeepsTheExistingFile()
    {
        const QString target = path(QStringLiteral("kept.md.enc"));
        const QByteArray before = *EncryptionService::encrypt(QStringLiteral("older version"), QStringLiteral("pw"));
        writeFile(target, before);

        // A file-size limit makes the write fail halfway, even for root.
        std::signal(SIGXFSZ, SIG_IGN);
        // The current limit is saved so it can be restored right after the single write.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // 4096 bytes is below the 64 KiB payload, so the write stops partway through.
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        QString error;
        const bool written = EncryptedDocumentFlow::writeEncryptedFile(target, QByteArray(64 * 1024, 'x'), &error);
        // Restored immediately, so later writes in this process are not limited.
        setrlimit(RLIMIT_FSIZE, &saved);

        QVERIFY(!written);
        QVERIFY(!error.isEmpty());
        // The earlier envelope is unchanged after the failed write.
        QCOMPARE(contents(target), before);
        // Hidden entries are listed too, so a leftover dot-named file would also make this fail.
        QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.md.enc")});

        // A write that succeeds replaces it whole.
        QVERIFY(EncryptedDocumentFlow::writeEncryptedFile(target, "new bytes"));
        QCOMPARE(contents(target), QByteArray("new bytes"));
    }

    void openWithTypedPassphrase_data()
    {
        QTest::addColumn<QString>("typedPassphrase");
        QTest::addColumn<bool>("opens");
        QTest::newRow("right") << QStringLiteral("pässword") << true;
        // The passphrases differ by one character, so decryption fails authentication.
        QTest::newRow("wrong") << QStringLiteral("password") << false;
    }

    void openWithTypedPassphrase()
    {
        QFETCH(QString, typedPassphrase);
        QFETCH(bool, opens);
        const QString source = path(QStringLiteral("Diary.md.enc"));
        writeFile(source, *EncryptionService::encrypt(QStringLiteral("Dear diary ✓"), QStringLiteral("pässword")));
        prompt->answers = {typed(typedPassphrase)};
        ManagerRecord manager;

        EncryptedDocumentFlow::openEncryptedFileAt(source, manager.hooks());

        QCOMPARE(prompt->requests.size(), 1);
        QCOMPARE(prompt->requests.first().messageText, QStringLiteral("Decrypt Diary.md.enc"));
        QCOMPARE(prompt->requests.first().informativeText, QStringLiteral("Enter the passphrase for this document."));
        QVERIFY(!prompt->requests.first().confirming);
        QVERIFY(presence->reasons.isEmpty()); // nothing stored, nothing to unlock
        if (opens) {
            QCOMPARE(manager.presented.size(), 1);
            QCOMPARE(manager.presented.first().first, QStringLiteral("Dear diary ✓"));
            QVERIFY(alerts->alerts.isEmpty());
        } else {
            QVERIFY(manager.presented.isEmpty());
            // A failed decryption gives one critical alert, with the text provided by
            // EncryptionError.
            QCOMPARE(alerts->messages(), QStringList{QStringLiteral("Could not decrypt")});
            QCOMPARE(alerts->alerts.first().informativeText, EncryptionError::authenticationFailedText());
            QCOMPARE(alerts->alerts.first().style, AlertRequest::Style::Critical);
        }
        // A typed passphrase is never stored.
        QCOMPARE(PassphraseStore(*presence).read(source), std::nullopt);
    }

    void openUsesTheStoredPassphrase_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<UserPresence::Answer>("presenceAnswer");
        // Empty: the stored passphrase opens the file and nothing is asked.
        QTest::addColumn<QString>("promptText");
        using A = UserPresence::Answer;
        const QString plain = QStringLiteral("Enter the passphrase for this document.");
        // Rows differ by what the keyring holds and how the presence check is answered. The typed
        // passphrase is always the right one, so every row ends with the file open.
        QTest::newRow("stored and confirmed") << QStringLiteral("pw") << A::confirmed << QString();
        QTest::newRow("presence cancelled: asks") << QStringLiteral("pw") << A::cancelled << plain;
        // A wrong login password is said where the passphrase is asked for instead.
        QTest::newRow("login password refused: asks, saying so")
            << QStringLiteral("pw") << A::refused
            << QStringLiteral("Your login password was not accepted. Enter the passphrase for this document.");
        // The keyring gives "old", which does not decrypt the file, so the flow falls back to the
        // plain prompt.
        QTest::newRow("stale stored passphrase: asks") << QStringLiteral("old") << A::confirmed << plain;
    }

    void openUsesTheStoredPassphrase()
    {
        QFETCH(QString, stored);
        QFETCH(UserPresence::Answer, presenceAnswer);
        QFETCH(QString, promptText);
        const QString source = path(QStringLiteral("Kept.md.enc"));
        writeFile(source, *EncryptionService::encrypt(QStringLiteral("kept text"), QStringLiteral("pw")));
        QVERIFY(PassphraseStore(*presence).store(stored, source));
        presence->answer = presenceAnswer;
        prompt->answers = {typed(QStringLiteral("pw"))};
        ManagerRecord manager;

        EncryptedDocumentFlow::openEncryptedFileAt(source, manager.hooks());

        // Exactly one presence request is made in every row, including the ones where it is
        // cancelled or refused.
        QCOMPARE(presence->reasons, QStringList{QStringLiteral("Unlock this sorv.ane document")});
        // The prompt appears only in rows that expect prompt text.
        QCOMPARE(prompt->requests.size(), promptText.isEmpty() ? 0 : 1);
        if (!promptText.isEmpty())
            QCOMPARE(prompt->requests.first().informativeText, promptText);
        QCOMPARE(manager.presented.size(), 1);
        QCOMPARE(manager.presented.first().first, QStringLiteral("kept text"));
        QCOMPARE(manager.presented.first().second, source);
        QVERIFY(alerts->alerts.isEmpty());
        // The keyring item is removed, so the next row and test start without it.
        PassphraseStore(*presence).remove(source);
    }

    void openRefusesWhatIsNotAnEnvelope()
    {
        const QString markdown = path(QStringLiteral("notes.md"));
        writeFile(markdown, "# Just Markdown\n");
        ManagerRecord manager;
        EncryptedDocumentFlow::openEncryptedFileAt(markdown, manager.hooks());
        // A file without the envelope is refused before any prompt.
        QCOMPARE(alerts->messages(), QStringList{QStringLiteral("Not an encrypted sorv.ane file")});
        QCOMPARE(alerts->alerts.first().informativeText,
                 QStringLiteral("notes.md does not have a sorv.ane encrypted envelope."));
        QVERIFY(prompt->requests.isEmpty());
        QVERIFY(manager.presented.isEmpty());

        // A damaged envelope gets as far as the prompt, then "Could not decrypt".
        const QString damaged = path(QStringLiteral("damaged.md.enc"));
        QByteArray bytes = *EncryptionService::encrypt(QStringLiteral("x"), QStringLiteral("pw"));
        // One byte early in the envelope is changed. Going by the checks below, the file still
        // gets past the first test to the prompt, and decrypting then reports it is not an
        // encrypted document.
        bytes[5] = char(250);
        writeFile(damaged, bytes);
        prompt->answers = {typed(QStringLiteral("pw"))};
        // The same record is reused, so presented staying empty covers both attempts.
        EncryptedDocumentFlow::openEncryptedFileAt(damaged, manager.hooks());
        QCOMPARE(alerts->alerts.last().messageText, QStringLiteral("Could not decrypt"));
        QCOMPARE(alerts->alerts.last().informativeText,
                 QStringLiteral("This file is not a sorv.ane encrypted document."));
        QVERIFY(manager.presented.isEmpty());
    }

    void openPanelAndUnreadableFile()
    {
        ManagerRecord manager;
        // An empty choice shows the panel and does nothing more.
        alerts->openPaths = {};
        EncryptedDocumentFlow::openEncryptedFile(manager.hooks());
        QCOMPARE(alerts->panels.size(), 1);
        QVERIFY(!alerts->panels.first().multipleSelection);
        QVERIFY(alerts->panels.first().nameFilters.isEmpty());
        QVERIFY(manager.openFailures.isEmpty() && alerts->alerts.isEmpty());

        const QString missing = path(QStringLiteral("gone.md.enc"));
        alerts->openPaths = {missing};
        // A path that cannot be read goes to the open-failure hook without a prompt.
        EncryptedDocumentFlow::openEncryptedFile(manager.hooks());
        QCOMPARE(manager.openFailures, QStringList{missing});
        QVERIFY(prompt->requests.isEmpty());
    }

    void aKeyringFailureIsSaid_data()
    {
        QTest::addColumn<QString>("failure");
        // Whether the keyring is still offered: only while the launch's one unlock
        // request may yet make it usable.
        QTest::addColumn<bool>("offered");
        // Locked, the one request not made yet: offered, and the unlock fails when the
        // passphrase is to be saved.
        QTest::newRow("locked") << QStringLiteral("locked") << true;
        // Nothing on the bus answers for the keyring, and a call found that out already:
        // what may be saved there is out of reach.
        QTest::newRow("no Secret Service") << QStringLiteral("none") << false;
        // The launch's one unlock prompt was dismissed at sign-in: the keyring stays
        // locked for the run, and nothing asks the desktop again.
        QTest::newRow("dismissed at sign-in") << QStringLiteral("dismissed") << false;
    }

    // Run by their own CTest entries, last: one locks the keyring for the rest of the
    // process, with no display for the unlock prompt; one runs on a bus with no keyring
    // at all; one over a stand-in whose prompts the test answers. Each keyring failure
    // is said once, and the document is what the user chose either way.
    void aKeyringFailureIsSaid()
    {
        QFETCH(QString, failure);
        QFETCH(bool, offered);
        // Only the row named by the variable runs, so each process changes the keyring in just one
        // way.
        if (qEnvironmentVariable("ENCRYPTION_KEYRING_FAILURE") != failure)
            QSKIP("changes the keyring for the rest of the process: run by its own tst_EncryptedDocumentFlow entry");
        const QString earlier = path(QStringLiteral("Earlier.md.enc"));
        writeFile(earlier, *EncryptionService::encrypt(QStringLiteral("earlier text"), QStringLiteral("pw")));
        // Set only in the "dismissed" row. Rows without it end after the opening checks.
        std::unique_ptr<SecretServicePeer> peer;
        // Plays the user answering keyring prompts. It is declared here so it outlives the branch
        // that starts it.
        QTimer user;
        if (failure == QLatin1String("locked")) {
            // The passphrase is stored while the keyring still works, so Earlier.md.enc has an
            // item the locked keyring later will not give.
            QVERIFY(PassphraseStore(*presence).store(QStringLiteral("pw"), earlier));
            // Locks the login collection over the session bus. Exit code 0 means the call got its
            // reply within 30 seconds.
            QProcess lock;
            lock.start(QStringLiteral("dbus-send"),
                       {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                        QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                        QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                        QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
            QVERIFY(lock.waitForFinished(30000));
            QCOMPARE(lock.exitCode(), 0);
        } else if (failure == QLatin1String("dismissed")) {
            // The peer starts locked and holds one item for Earlier.md.enc with secret "pw", keyed
            // by service and account the way PassphraseStore stores it.
            peer = std::make_unique<SecretServicePeer>(
                SecretServicePeer::Keyring::locked,
                QList<SecretServicePeer::Item>{{{{QStringLiteral("service"), QString::fromLatin1(PassphraseStore::service)},
                                                 {QStringLiteral("account"), earlier}},
                                                QByteArray("pw")}});
            QVERIFY(peer->start());
            std::optional<std::int32_t> asked;
            // Makes the launch's one unlock request before the flow runs.
            askAsASignInDoes(&asked);
            QTRY_COMPARE_WITH_TIMEOUT(peer->promptsShown(), 1, 30000);
            // The first prompt is dismissed, which makes the sign-in request end with
            // interactionNotAllowed.
            peer->answerPrompts(true);
            QTRY_COMPARE_WITH_TIMEOUT(asked, std::optional<std::int32_t>(SecretServiceItems::interactionNotAllowed),
                                      30000);
            // Whatever comes up later the user dismisses too.
            connect(&user, &QTimer::timeout, &user, [&peer] {
                // Every 10 ms, any prompt that is still pending is dismissed the same way.
                if (peer->promptsPending() > 0)
                    peer->answerPrompts(true);
            });
            user.start(10);
        } else {
            // With no keyring on the bus this store fails, so the failure is already known before
            // the flow runs.
            QVERIFY(!PassphraseStore(*presence).store(QStringLiteral("pw"), earlier));
        }

        // The file is written and opens with its passphrase; the user hears once that
        // the keyring kept nothing: after "Save in Keyring" while it may still work, in
        // the last alert when it is known not to.
        const QString target = path(QStringLiteral("Locked.md.enc"));
        prompt->answers = {typed("pw2", "pw2")};
        alerts->savePath = target;
        // The first answer picks "Save in Keyring" when it is offered. Answers that are not needed
        // stay unused.
        alerts->answers = {0, 0, 0};
        ManagerRecord saving;
        EncryptedDocumentFlow::encryptDocument(QStringLiteral("Locked.md"), QStringLiteral("locked text"),
                                               QStringLiteral("Locked"), saving.hooks());
        const QString written =
            QStringLiteral("Locked.md.enc has been written. The plaintext document is still open — save or close it "
                           "separately.");
        // When offered, a warning comes between the offer and "Encrypted".
        if (offered) {
            QCOMPARE(alerts->messages(), (QStringList{QStringLiteral("Save passphrase to keyring?"),
                                                      QStringLiteral("Couldn't save the passphrase in the keyring"),
                                                      QStringLiteral("Encrypted")}));
            QCOMPARE(alerts->alerts.at(1).informativeText,
                     QStringLiteral("sorv.ane couldn't use the system keyring, so opening Locked.md.enc will ask for "
                                    "its passphrase. Start or unlock your keyring to save passphrases there."));
            QCOMPARE(alerts->alerts.at(1).style, AlertRequest::Style::Warning);
            QCOMPARE(alerts->alerts.at(2).informativeText, written);
        } else {
            // When not offered, there is no offer and no separate warning: the notice is added to
            // the "Encrypted" text.
            QCOMPARE(alerts->messages(), QStringList{QStringLiteral("Encrypted")});
            QCOMPARE(alerts->alerts.at(0).informativeText,
                     written
                         + QStringLiteral(" The system keyring can't be used now, so the passphrase was not saved: "
                                          "opening the file will ask for it."));
        }
        // Whatever happened in the keyring, the file opens with its passphrase.
        QCOMPARE(EncryptionService::decrypt(contents(target), QStringLiteral("pw2")),
                 std::optional<QString>(QStringLiteral("locked text")));
        QCOMPARE(saving.recent, QStringList{target});
        QVERIFY(saving.saveErrors.isEmpty());
        // Whole files only: nothing half-written beside them.
        QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{QStringLiteral("Earlier.md.enc"), QStringLiteral("Locked.md.enc")}));

        // A saved passphrase the keyring will not give: the prompt says why it asks, and
        // the login password, which would unlock nothing, is not asked for.
        presence->reasons.clear();
        // Earlier records are cleared so the checks below see only the reopening of
        // Earlier.md.enc.
        prompt->requests.clear();
        prompt->answers = {typed(QStringLiteral("pw"))};
        ManagerRecord opening;
        EncryptedDocumentFlow::openEncryptedFileAt(earlier, opening.hooks());
        // No presence request is made, because unlocking the login would not release the
        // passphrase.
        QCOMPARE(presence->reasons, QStringList());
        QCOMPARE(prompt->requests.size(), 1);
        QCOMPARE(prompt->requests.first().informativeText,
                 QStringLiteral("sorv.ane couldn't get the saved passphrase from the system keyring. Enter the "
                                "passphrase for this document."));
        QCOMPARE(opening.presented.size(), 1);
        QCOMPARE(opening.presented.first().first, QStringLiteral("earlier text"));
        if (!peer)
            return;
        // Only the sign-in prompt was ever shown: the save and the open raised none.
        QCOMPARE(peer->promptsShown(), 1);

        // Unlocked since, by the user elsewhere: the keyring is offered again and keeps
        // the passphrase, without an unlock request of its own.
        const QList<SecretServicePeer::Item> kept = peer->items();
        // Keeps the items but unlocks the keyring and resets the prompt counters.
        peer->reset(SecretServicePeer::Keyring::unlocked, kept);
        alerts->alerts.clear();
        // One answer for "Save in Keyring" and one for "Encrypted".
        alerts->answers = {0, 0};
        prompt->answers = {typed("pw3", "pw3")};
        const QString again = path(QStringLiteral("Again.md.enc"));
        alerts->savePath = again;
        ManagerRecord savingAgain;
        EncryptedDocumentFlow::encryptDocument(QStringLiteral("Again.md"), QStringLiteral("text"),
                                               QStringLiteral("Again"), savingAgain.hooks());
        QCOMPARE(alerts->messages(),
                 (QStringList{QStringLiteral("Save passphrase to keyring?"), QStringLiteral("Encrypted")}));
        QCOMPARE(PassphraseStore(*presence).read(again), std::optional<QString>(QStringLiteral("pw3")));
        QCOMPARE(peer->promptsShown(), 0); // counted afresh since the reset
    }
};

// The test class is declared in this .cpp, so its moc output is included right after.
SORVANE_TEST_MAIN(tst_EncryptedDocumentFlow)
#include "tst_EncryptedDocumentFlow.moc"
