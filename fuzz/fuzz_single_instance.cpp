// Any bytes as the request a second launch sends the running sorvane over its local
// socket: one line, through the first "\n" (one is added when the input has none), to
// the real listener. What holds: a line that is a JSON array is confirmed with "ok\n"
// and hands on, once and in order, the strings in it that name a file by its absolute
// path or are "sorvane:"/"file:" links; anything else is cut off unanswered and hands
// on nothing; either way the listener goes on taking the next launch.
#include "FuzzCheck.h"

#include "platform/SingleInstance.h"
#include "platform/SorvaneScheme.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir *folder = nullptr;
SingleInstance *running = nullptr;
QList<QStringList> handedOn;

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

template<class Condition>
void runUntil(Condition done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The request as the running side should take it, or none for one it must refuse.
std::optional<QStringList> expected(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList arguments;
    for (const QJsonValue &value : document.array()) {
        const QString text = value.toString();
        if (value.isString() && (text.startsWith(QLatin1Char('/')) || SorvaneScheme::isURLArgument(text)))
            arguments.append(text);
    }
    return arguments;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(silent);
    new QCoreApplication(*argc, *argv);
    folder = new QTemporaryDir();
    FUZZ_CHECK(folder->isValid());
    running = new SingleInstance(folder->filePath(QStringLiteral("sorvane.socket")));
    FUZZ_CHECK(running->listen() == SingleInstance::Listen::listening);
    QObject::connect(running, &SingleInstance::argumentsReceived,
                     [](const QStringList &arguments) { handedOn.append(arguments); });
    std::atexit([] {
        delete running;
        delete folder;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = bytes.indexOf('\n');
    const QByteArray line = newline < 0 ? bytes + '\n' : bytes.first(newline + 1);
    const std::optional<QStringList> arguments = expected(line);

    handedOn.clear();
    QLocalSocket sender;
    sender.connectToServer(folder->filePath(QStringLiteral("sorvane.socket")));
    FUZZ_CHECK(sender.waitForConnected(5000));
    sender.write(line);
    QByteArray answer;
    QObject::connect(&sender, &QLocalSocket::readyRead, [&] { answer += sender.readAll(); });
    if (arguments) {
        runUntil([&] { return answer.size() >= 3 && !handedOn.isEmpty(); });
        FUZZ_CHECK(answer == "ok\n");
        FUZZ_CHECK(handedOn == QList<QStringList>{*arguments});
    } else {
        runUntil([&] { return sender.state() == QLocalSocket::UnconnectedState; });
        FUZZ_CHECK(answer.isEmpty());
        QCoreApplication::processEvents();
        FUZZ_CHECK(handedOn.isEmpty());
    }
    sender.abort();
    FUZZ_CHECK(running->isListening());
    // The running side's end of the connection goes when it sees this one close.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
