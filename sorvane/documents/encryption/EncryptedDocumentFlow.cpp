/*
 * Runs the user-facing steps for encrypting an open document into a file and for opening such a
 * file again, using alerts, the passphrase prompt and the save/open panels. Encrypting asks for a
 * confirmed passphrase and then a path. It seals the text with EncryptionService, writes the file,
 * and then offers to keep the passphrase in the keyring through PassphraseStore. Opening reads the
 * file, checks the envelope, tries a stored passphrase first and falls back to asking. Results
 * reach the caller only through the Hooks it passes in: save errors, open failures, the decrypted
 * text and recent-document notes.
 */
#include "EncryptedDocumentFlow.h"

#include "platform/AtomicFile.h"

#include "EncryptionService.h"
#include "PassphraseStore.h"
#include "platform/AlertPresenter.h"
#include "platform/PassphrasePrompt.h"

#include <QFile>
#include <QFileInfo>

namespace {
// One-button alert whose style is Informational unless a caller asks for Warning or Critical.
void inform(const QString &message, const QString &informative,
            AlertRequest::Style style = AlertRequest::Style::Informational)
{
    AlertPresenter::shared().runModal({message, informative, {QStringLiteral("OK")}, style, {}});
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}
} // namespace

// Returns the typed passphrase, or nothing when the prompt is cancelled or the entry is empty, so
// callers treat an empty passphrase like a cancel. With confirming set, a mismatch shows an alert
// and the loop asks again with the same request. Without it, the confirmation field is never
// compared.
std::optional<QString> EncryptedDocumentFlow::promptForPassphrase(const QString &messageText,
                                                                  const QString &informativeText, bool confirming)
{
    PassphraseRequest request;
    request.messageText = messageText;
    request.informativeText = informativeText;
    request.confirming = confirming;
    // Asked again until both entries agree or the user gives up.
    for (;;) {
        const auto answer = PassphrasePrompt::shared().ask(request);
        if (!answer)
            return std::nullopt;
        if (confirming && answer->confirmation != answer->passphrase) {
            inform(QStringLiteral("Passphrases don't match"), QString());
            continue;
        }
        if (answer->passphrase.isEmpty())
            return std::nullopt;
        return answer->passphrase;
    }
}

// The passphrase comes before the save panel, so cancelling either step leaves nothing written.
// The keyring is offered only after the file is on disk, so a keyring that refuses or fails never
// costs the user the file. Encryption or write failures go to hooks.showSaveError and return
// before any keyring question.
void EncryptedDocumentFlow::encryptDocument(const QString &title, const QString &text, const QString &baseName,
                                            const Hooks &hooks, const QString &directory)
{
    const auto passphrase =
        promptForPassphrase(QStringLiteral("Encrypt \"") + title + QLatin1Char('"'),
                            QStringLiteral("Choose a passphrase. Without it, this file cannot be recovered."), true);
    if (!passphrase)
        return;

    FilePanelRequest panel;
    // Example: a baseName of "notes" suggests "notes.md.enc".
    panel.suggestedName = baseName + QStringLiteral(".md.enc");
    panel.defaultSuffix = QStringLiteral("md.enc");
    panel.directory = directory;
    const auto path = AlertPresenter::shared().chooseSaveFile(panel);
    if (!path || path->isEmpty())
        return;

    EncryptionError error;
    const auto data = EncryptionService::encrypt(text, *passphrase, &error);
    if (!data) {
        hooks.showSaveError(error.localizedDescription());
        return;
    }
    QString writeError;
    if (!writeEncryptedFile(*path, *data, &writeError)) {
        hooks.showSaveError(writeError);
        return;
    }

    // A keyring of no use for the rest of the launch is not offered: the last alert
    // says instead that the passphrase is not kept.
    const bool keyringOut = PassphraseStore::isKnownUnusable();
    if (!keyringOut) {
        // Button index 0 is "Save in Keyring"; any other answer keeps nothing.
        const int answer = AlertPresenter::shared().runModal(
            {QStringLiteral("Save passphrase to keyring?"),
             QStringLiteral("Opening this file later will authenticate via your login password instead of "
                            "re-typing the passphrase."),
             {QStringLiteral("Save in Keyring"), QStringLiteral("Don't save")},
             AlertRequest::Style::Informational,
             {}});
        // A keyring that refuses the item changes nothing else: the file is written.
        if (answer == 0 && !PassphraseStore::shared().store(*passphrase, *path)) {
            inform(QStringLiteral("Couldn't save the passphrase in the keyring"),
                   QStringLiteral("sorv.ane couldn't use the system keyring, so opening %1 will ask for its "
                                  "passphrase. Start or unlock your keyring to save passphrases there.")
                       .arg(fileName(*path)),
                   AlertRequest::Style::Warning);
        }
    }

    QString written = fileName(*path)
        + QStringLiteral(" has been written. The plaintext document is still open — save or close it separately.");
    if (keyringOut)
        written += QStringLiteral(" The system keyring can't be used now, so the passphrase was not saved: opening "
                                  "the file will ask for it.");
    inform(QStringLiteral("Encrypted"), written);
    // The encrypted file's path is noted as recent, not the plaintext document.
    hooks.noteRecentDocument(*path);
}

void EncryptedDocumentFlow::openEncryptedFile(const Hooks &hooks)
{
    FilePanelRequest panel;
    panel.multipleSelection = false;
    // The lambda keeps its own copy of hooks, so it does not depend on the caller's reference when
    // the panel answers. An empty selection or an empty first path does nothing.
    AlertPresenter::shared().chooseOpenFiles(panel, [hooks](const QStringList &paths) {
        if (!paths.isEmpty() && !paths.constFirst().isEmpty())
            openEncryptedFileAt(paths.constFirst(), hooks);
    });
}

// The bytes are read once and used for both the stored-passphrase attempt and the typed one. A
// file that can't be read goes to hooks.showOpenFailed. A file without the magic gets an alert and
// no prompt.
void EncryptedDocumentFlow::openEncryptedFileAt(const QString &path, const Hooks &hooks)
{
    const auto data = readEncryptedFile(path);
    if (!data) {
        hooks.showOpenFailed(path);
        return;
    }
    if (!EncryptionService::isEncrypted(*data)) {
        inform(QStringLiteral("Not an encrypted sorv.ane file"),
               fileName(path) + QStringLiteral(" does not have a sorv.ane encrypted envelope."));
        return;
    }

    // A stored passphrase that no longer fits falls back to asking.
    PassphraseStore::ReadFailure failure = PassphraseStore::ReadFailure::none;
    // read reports through failure even when it returns nothing. A stored passphrase that does not
    // decrypt the file is dropped with failure left as none, so the prompt that follows carries no
    // keyring note.
    if (const auto stored = PassphraseStore::shared().read(path, &failure)) {
        if (const auto text = EncryptionService::decrypt(*data, *stored)) {
            hooks.presentDecryptedDocument(*text, path);
            return;
        }
    }

    // Example: a refused login password gives "Your login password was not accepted. Enter the
    // passphrase for this document."
    QString informative = QStringLiteral("Enter the passphrase for this document.");
    if (failure == PassphraseStore::ReadFailure::keyring)
        informative.prepend(QStringLiteral("sorv.ane couldn't get the saved passphrase from the system keyring. "));
    else if (failure == PassphraseStore::ReadFailure::presenceRefused)
        informative.prepend(QStringLiteral("Your login password was not accepted. "));
    const auto passphrase = promptForPassphrase(QStringLiteral("Decrypt ") + fileName(path), informative, false);
    if (!passphrase)
        return;
    EncryptionError error;
    const auto text = EncryptionService::decrypt(*data, *passphrase, &error);
    if (!text) {
        // The decrypt error is shown here, so a wrong passphrase reports EncryptionService's
        // authentication text.
        inform(QStringLiteral("Could not decrypt"), error.localizedDescription(), AlertRequest::Style::Critical);
        return;
    }
    hooks.presentDecryptedDocument(*text, path);
}

// The write and its error text are left entirely to AtomicFile::save.
bool EncryptedDocumentFlow::writeEncryptedFile(const QString &path, const QByteArray &data, QString *errorText)
{
    return AtomicFile::save(path, data, errorText);
}

// Returns the whole file or nothing. When errorText is given, it receives Qt's message for an open
// failure or for an error during readAll.
std::optional<QByteArray> EncryptedDocumentFlow::readEncryptedFile(const QString &path, QString *errorText)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorText)
            *errorText = file.errorString();
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (errorText)
            *errorText = file.errorString();
        return std::nullopt;
    }
    return data;
}
