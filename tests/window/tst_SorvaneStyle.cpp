// The application's style on its own palettes: the find and replace bar under an
// editor, read off its picture as the user sees it, light and dark.
#include "TestEnvironment.h"

#include "editor/EditorView.h"
#include "editor/FindReplaceBar.h"
#include "window/SorvaneStyle.h"
#include "window/WindowStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QUuid>
#include <QtTest>

namespace {

// How far the picture's pixels in `area` get from `background`, in lightness.
int contrast(const QImage &image, const QRect &area, const QColor &background)
{
    int most = 0;
    const QRect within = area.intersected(image.rect());
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x)
            most = qMax(most, qAbs(image.pixelColor(x, y).lightness() - background.lightness()));
    }
    return most;
}

} // namespace

class tst_SorvaneStyle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Fusion is what a desktop without a style of its own gives, and the one
        // whose frames come from the window colour.
        QApplication::setStyle(new SorvaneStyle(QStringLiteral("fusion")));
    }
    void cleanup() { QApplication::setPalette(QPalette()); }

    // Each control of the bar stands out from the bar: the match-case box's frame,
    // the replace field's border (the field without the focus) and the close mark.
    void findBarControlsStandOut_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("control");
        for (const char *scheme : {"dark", "light"}) {
            for (const char *control : {"match case box", "replace field", "close mark"})
                QTest::addRow("%s, %s", scheme, control) << QString::fromLatin1(scheme) << QString::fromLatin1(control);
        }
    }
    void findBarControlsStandOut()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, control);
        QApplication::setPalette(WindowStyle::paletteForColorScheme(scheme));
        EditorView editor(QUuid::createUuid(), QStringLiteral("Some text with find words.\n"));
        editor.resize(700, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.showFind(true);
        FindReplaceBar *bar = editor.findBar();
        QTRY_VERIFY(bar->isVisible() && bar->isReplaceShown());
        QTRY_VERIFY(bar->findField()->hasFocus());

        QRect area;
        if (control == QLatin1String("match case box")) {
            QCheckBox *box = bar->matchCaseBox();
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            // The frame's left side, half way down.
            area = QRect(box->mapTo(&editor, indicator.topLeft()) + QPoint(0, indicator.height() / 2), QSize(2, 1));
        } else if (control == QLatin1String("replace field")) {
            QLineEdit *field = bar->replaceField();
            area = QRect(field->mapTo(&editor, QPoint(0, field->height() / 2)), QSize(2, 1));
        } else {
            QToolButton *close = nullptr;
            for (QToolButton *button : bar->findChildren<QToolButton *>()) {
                if (button->text() == QLatin1String("Close"))
                    close = button;
            }
            QVERIFY(close);
            area = QRect(close->mapTo(&editor, QPoint()), close->size());
        }
        const QImage picture = editor.grab().toImage();
        // The bar's own colour, in its left margin.
        const QColor background = picture.pixelColor(bar->mapTo(&editor, QPoint(2, bar->height() / 2)));
        const int seen = contrast(picture, area, background);
        QVERIFY2(seen >= 50, qPrintable(QStringLiteral("%1 on %2: %3").arg(control, background.name()).arg(seen)));
    }
};

SORVANE_TEST_MAIN(tst_SorvaneStyle)
#include "tst_SorvaneStyle.moc"
