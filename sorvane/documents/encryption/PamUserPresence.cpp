/*
 * Confirms the user's presence by asking for the login password through the app's passphrase
 * prompt and checking it with PAM for a service and user. checkPassword starts a PAM transaction
 * whose conversation callback answers prompts from a Credentials pair on its stack. It runs
 * authentication and then account checks, ends the transaction, and wipes its password copy.
 */
#include "PamUserPresence.h"

#include "platform/PassphrasePrompt.h"

#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {
struct Credentials {
    QByteArray user;
    QByteArray password;
};

// PAM owns the answers it is given, so they are malloc'd copies.
int converse(int count, const struct pam_message **messages, struct pam_response **responses, void *data)
{
    // calloc leaves every resp null, so informational and error messages get no answer. An unknown
    // message style frees the answers made so far and fails the whole conversation.
    if (count <= 0 || !messages || !responses || !data)
        return PAM_CONV_ERR;
    const auto *credentials = static_cast<const Credentials *>(data);
    auto *answers = static_cast<pam_response *>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!answers)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char *text = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: text = credentials->password.constData(); break;
        case PAM_PROMPT_ECHO_ON: text = credentials->user.constData(); break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO: break;
        default:
            for (int j = 0; j < i; ++j)
                free(answers[j].resp);
            free(answers);
            return PAM_CONV_ERR;
        }
        if (text) {
            answers[i].resp = strdup(text);
            if (!answers[i].resp) {
                for (int j = 0; j < i; ++j)
                    free(answers[j].resp);
                free(answers);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

// Falls back to the USER environment variable when the password database has no entry for the real
// user id.
QString currentUser()
{
    if (const passwd *entry = getpwuid(getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}
} // namespace

// An empty user is replaced by the name of the user running the process.
PamUserPresence::PamUserPresence(QString service, QString user)
    : m_service(std::move(service))
    , m_user(user.isEmpty() ? currentUser() : std::move(user))
{
}

UserPresence::Answer PamUserPresence::confirm(const QString &reason)
{
    PassphraseRequest request;
    request.messageText = reason;
    request.informativeText = QStringLiteral("Enter your login password to continue.");
    request.placeholder = QStringLiteral("Password");
    const auto answer = PassphrasePrompt::shared().ask(request);
    if (!answer)
        return Answer::cancelled;
    // A cancelled prompt never reaches PAM, and any entered password is either confirmed or
    // refused.
    return checkPassword(answer->passphrase) ? Answer::confirmed : Answer::refused;
}

bool PamUserPresence::checkPassword(const QString &password) const
{
    // An empty password or unknown user is refused without starting PAM.
    if (password.isEmpty() || m_user.isEmpty())
        return false;
    Credentials credentials{m_user.toLocal8Bit(), password.toUtf8()};
    const pam_conv conversation{converse, &credentials};
    pam_handle_t *handle = nullptr;
    // The conversation points at the local credentials, so they must stay alive until pam_end.
    // Each later step runs only if the one before succeeded, and pam_end receives the last status.
    int status = pam_start(m_service.toLocal8Bit().constData(), credentials.user.constData(), &conversation, &handle);
    if (status == PAM_SUCCESS)
        status = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (handle)
        pam_end(handle, status);
    // Wipes the UTF-8 copy handed to PAM whatever the outcome.
    explicit_bzero(credentials.password.data(), static_cast<size_t>(credentials.password.size()));
    return status == PAM_SUCCESS;
}
