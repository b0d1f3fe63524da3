#include "TestEnvironment.h"
#include "render/MarkdownToHTML.h"

#include <QApplication>
#include <QtConcurrent>
#include <QtTest>

#include <optional>

// Renders from worker threads and the GUI thread share one JavaScript
// context; each must get the HTML of its own input.
class tst_RenderConcurrency : public QObject
{
    Q_OBJECT

private:
    static QString input(int n)
    {
        return QStringLiteral("# Doc %1\n\nmarker-%1 *text* [^a]\n\n[^a]: note-%1\n\n%2").arg(n).arg(QString(n % 7 * 300, QLatin1Char('x')));
    }
    static bool ownOutput(const QString &html, int n)
    {
        return html.contains(QStringLiteral("<h1>Doc %1</h1>").arg(n)) && html.contains(QStringLiteral("marker-%1 ").arg(n))
            && html.contains(QStringLiteral("note-%1 ").arg(n)) && html.count(QStringLiteral("marker-")) == 1;
    }

    static QString outlineInput(int n)
    {
        QString text;
        for (int line = 0; line < 40 + n % 13; ++line) {
            if (line % 3 == 0)
                text += QString(1 + (line + n) % 6, QLatin1Char('#')) + QStringLiteral(" Heading %1.%2 \u2003\n").arg(n).arg(line);
            else if (line % 5 == 0)
                text += QStringLiteral("####### not a heading %1\n").arg(line);
            else
                text += QStringLiteral("plain text %1 # with a hash\n").arg(line);
        }
        return text;
    }
    static QString outlineText(const QList<OutlineEntry> &entries)
    {
        QStringList rows;
        for (const OutlineEntry &entry : entries)
            rows << QStringLiteral("%1|%2|%3|%4").arg(entry.level).arg(entry.title).arg(entry.location).arg(entry.length);
        return rows.join(QLatin1Char('\n'));
    }

private Q_SLOTS:
    // First in this file, so the threads meet the outline's expression before anything
    // has used it: each gets the outline of its own text, the same as parsed alone.
    void outlinesFromManyThreadsMatchOneThread()
    {
        constexpr int inputs = 24;
        constexpr int rounds = 40;
        QThreadPool pool;
        pool.setMaxThreadCount(6);
        QList<int> jobs;
        for (int n = 0; n < inputs * rounds; ++n)
            jobs.append(n % inputs);
        QFuture<QString> parsed = QtConcurrent::mapped(&pool, jobs, [](int n) {
            return outlineText(MarkdownToHTML::parseOutline(outlineInput(n)));
        });
        QStringList onWindowThread;
        for (int n = 0; n < inputs * 10; ++n)
            onWindowThread << outlineText(MarkdownToHTML::parseOutline(outlineInput(n % inputs)));
        parsed.waitForFinished();

        // Parsed once more, one at a time, after every thread is done.
        QStringList alone;
        for (int n = 0; n < inputs; ++n)
            alone << outlineText(MarkdownToHTML::parseOutline(outlineInput(n)));
        QVERIFY(alone.at(0).startsWith(QStringLiteral("1|Heading 0.0|0|")));
        const QStringList fromPool = parsed.results();
        QCOMPARE(fromPool.size(), jobs.size());
        for (qsizetype i = 0; i < fromPool.size(); ++i)
            QCOMPARE(fromPool.at(i), alone.at(jobs.at(i)));
        for (qsizetype i = 0; i < onWindowThread.size(); ++i)
            QCOMPARE(onWindowThread.at(i), alone.at(i % inputs));
    }

    void workersAndGuiThreadNeverSwapInputs()
    {
        QVERIFY(MarkdownToHTML::hasLibrary());
        QThreadPool pool;
        pool.setMaxThreadCount(6);
        QList<int> numbers;
        for (int n = 0; n < 240; ++n)
            numbers.append(n);
        QFuture<int> wrong = QtConcurrent::mappedReduced(
            &pool, numbers, [](int n) { return ownOutput(MarkdownToHTML::renderedBodyHTML(input(n)), n) ? 0 : 1; },
            [](int &sum, int one) { sum += one; });
        int guiWrong = 0;
        for (int n = 1000; n < 1080; ++n) {
            if (!ownOutput(MarkdownToHTML::renderedBodyHTML(input(n)), n))
                ++guiWrong;
            QCoreApplication::processEvents();
        }
        wrong.waitForFinished();
        QCOMPARE(guiWrong, 0);
        QCOMPARE(wrong.result(), 0);
    }

    // A render asked to stop stops inside the converter (one long paragraph takes it
    // seconds), and the shared context renders normally afterwards.
    void abandonedRenderStopsAndContextRecovers()
    {
        QVERIFY(MarkdownToHTML::hasLibrary());
        const QString paragraph = QStringLiteral("word *em* `c` ").repeated(200000);
        int asked = 0;
        QThread *renderThread = nullptr;
        const std::optional<QString> stopped = MarkdownToHTML::renderedBodyHTML(paragraph, [&] {
            renderThread = QThread::currentThread();
            // The first question comes before the run; the later ones from inside it.
            return ++asked > 3;
        });
        QVERIFY(!stopped);
        QVERIFY(asked > 3);
        QCOMPARE(renderThread, QThread::currentThread());

        QCOMPARE(MarkdownToHTML::renderedBodyHTML(QStringLiteral("*after*")), QStringLiteral("<p><em>after</em></p>\n"));
        const std::optional<QString> wanted =
            MarkdownToHTML::renderedBodyHTML(QStringLiteral("**kept**"), [] { return false; });
        QCOMPARE(wanted, std::optional<QString>(QStringLiteral("<p><strong>kept</strong></p>\n")));
    }
};

SORVANE_TEST_MAIN(tst_RenderConcurrency)
#include "tst_RenderConcurrency.moc"
