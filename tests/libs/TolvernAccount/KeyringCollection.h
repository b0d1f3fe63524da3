#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QVariant>

// A Secret Service secret: (session, parameters, value, content type).
struct SecretStruct {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument &operator<<(QDBusArgument &argument, const SecretStruct &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, SecretStruct &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

Q_DECLARE_METATYPE(SecretStruct)

// The throwaway keyring's default collection on the session bus, locked and unlocked
// over D-Bus as the desktop does it, without a prompt. Plain method calls: a proxy
// object would read the service's interfaces first, and Qt keeps what it built from
// them past the end of the process.
class KeyringCollection
{
public:
    KeyringCollection()
    {
        qDBusRegisterMetaType<SecretStruct>();
        const QDBusReply<QDBusObjectPath> alias = call(serviceInterface, "ReadAlias", {QStringLiteral("default")});
        if (alias.isValid())
            m_collection = alias.value();
    }

    bool isValid() const { return !m_collection.path().isEmpty() && m_collection.path() != QLatin1String("/"); }

    // Locked at once: no prompt is left to answer.
    bool lock()
    {
        const QDBusMessage reply =
            call(serviceInterface, "Lock", {QVariant::fromValue(QList<QDBusObjectPath>{m_collection})});
        return reply.type() == QDBusMessage::ReplyMessage
               && reply.arguments().value(1).value<QDBusObjectPath>().path() == QLatin1String("/");
    }

    // Unlock asks for a prompt, which a test cannot answer; the keyring daemon's own
    // interface takes the password instead (the one tests/with-keyring.sh set).
    bool unlock()
    {
        const QDBusMessage opened =
            call(serviceInterface, "OpenSession", {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        if (opened.type() != QDBusMessage::ReplyMessage)
            return false;
        const SecretStruct password{opened.arguments().value(1).value<QDBusObjectPath>(), {}, "throwaway",
                                    QStringLiteral("text/plain")};
        const QDBusMessage reply = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                        "UnlockWithMasterPassword",
                                        {QVariant::fromValue(m_collection), QVariant::fromValue(password)});
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    static constexpr const char *serviceInterface = "org.freedesktop.Secret.Service";

    static QDBusMessage call(const char *interface, const char *method, const QVariantList &arguments)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                           QString::fromLatin1(interface), QString::fromLatin1(method));
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message);
    }

    QDBusObjectPath m_collection;
};
