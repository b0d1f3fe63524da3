#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QList>
#include <QString>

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
// over D-Bus as the desktop does it, without a prompt.
class KeyringCollection
{
public:
    KeyringCollection()
        : m_service("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service")
    {
        qDBusRegisterMetaType<SecretStruct>();
        const QDBusReply<QDBusObjectPath> alias = m_service.call("ReadAlias", QStringLiteral("default"));
        if (alias.isValid())
            m_collection = alias.value();
    }

    bool isValid() const { return !m_collection.path().isEmpty() && m_collection.path() != QLatin1String("/"); }

    // Locked at once: no prompt is left to answer.
    bool lock()
    {
        const QDBusMessage reply = m_service.call("Lock", QVariant::fromValue(QList<QDBusObjectPath>{m_collection}));
        return reply.type() == QDBusMessage::ReplyMessage
               && reply.arguments().value(1).value<QDBusObjectPath>().path() == QLatin1String("/");
    }

    // Unlock asks for a prompt, which a test cannot answer; the keyring daemon's own
    // interface takes the password instead (the one tests/with-keyring.sh set).
    bool unlock()
    {
        const QDBusMessage opened =
            m_service.call("OpenSession", QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString())));
        if (opened.type() != QDBusMessage::ReplyMessage)
            return false;
        const SecretStruct password{opened.arguments().value(1).value<QDBusObjectPath>(), {}, "throwaway",
                                    QStringLiteral("text/plain")};
        QDBusInterface daemon("org.freedesktop.secrets", "/org/freedesktop/secrets",
                              "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");
        const QDBusMessage reply =
            daemon.call("UnlockWithMasterPassword", QVariant::fromValue(m_collection), QVariant::fromValue(password));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    QDBusInterface m_service;
    QDBusObjectPath m_collection;
};
