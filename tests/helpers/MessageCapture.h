/*
 * Records Qt log messages while an instance lives, by routing them through a static handler to the
 * instance in the single shared pointer. Destruction puts back the handler that was there before.
 * Messages keep their arrival order, and inCategory picks out the texts of one exact category.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Keeps every Qt message logged while it lives, in place of the console.
class MessageCapture
{
public:
    struct Message {
        QString category;
        QString text;
    };
    MessageCapture()
    {
        // Set before installing, so a message logged as soon as the handler is in place already
        // has a target.
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QList<Message> messages;

    QStringList inCategory(const char *category) const
    {
        QStringList texts;
        for (const Message &message : messages)
            if (message.category == QLatin1String(category))
                texts << message.text;
        return texts;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &text)
    {
        // A message without a category is filed as "default", so inCategory("default") finds it.
        s_current->messages.append({QString::fromLatin1(context.category ? context.category : "default"), text});
    }
    static inline MessageCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};
