/*
 * Wraps a base widget style and corrects two things on a dark palette. When the base style is
 * Fusion, line edits, check boxes, radio buttons, combo boxes and spin boxes are drawn from a copy
 * of their option whose Window colour is replaced, so the frame Fusion derives from it stands out.
 * The caller's option is left as it was. Close icons for title bars and dialogs are painted on
 * each request in the asking widget's button text colour. Everything else passes straight to
 * QProxyStyle.
 */
#include "SorvaneStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyleOption>
#include <QWidget>

#include <memory>

namespace {

// Fusion's frame colour is the window colour darkened to 1/1.4 of its value; a window
// colour this much lighter gives a frame that stands out on dark fields and windows.
const QColor darkFrame(0x6a, 0x6a, 0x70);

// True only for a non-null style named fusion in any letter case; other base styles keep their own
// frames.
bool drawsFramesFromWindow(const QStyle *style)
{
    return style && style->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

// The option with the window colour that makes Fusion's frames visible on a dark palette.
template<typename Option>
std::unique_ptr<Option> withVisibleFrame(const Option &option)
{
    auto lifted = std::make_unique<Option>(option);
    // All three colour groups get the same Window, so focused, unfocused and disabled controls
    // show the same lifted frame. The returned pointer lives to the end of the caller's full
    // expression, so the copy outlives the draw call made with it.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        lifted->palette.setColor(group, QPalette::Window, darkFrame.lighter(140));
    return lifted;
}

// A cross in `color`, the size of a small icon, at 1x and 2x.
QIcon closeMark(const QColor &color, const QColor &disabled)
{
    QIcon icon;
    // Each size yields three pixmaps (Normal, Active, Disabled), six in all. Pen width is a tenth
    // of the size and the cross is inset 30% from each edge: at 16 the strokes are 1.6 wide and
    // run from 4.8 to 11.2.
    for (const int size : {16, 32}) {
        for (const auto &[mode, ink] : {std::pair{QIcon::Normal, color}, std::pair{QIcon::Active, color},
                                        std::pair{QIcon::Disabled, disabled}}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(ink, size / 10.0, Qt::SolidLine, Qt::RoundCap));
            const qreal inset = size * 0.3;
            painter.drawLine(QPointF(inset, inset), QPointF(size - inset, size - inset));
            painter.drawLine(QPointF(size - inset, inset), QPointF(inset, size - inset));
            painter.end();
            icon.addPixmap(pixmap, mode);
        }
    }
    return icon;
}

} // namespace

SorvaneStyle::SorvaneStyle(const QString &baseStyle)
    : QProxyStyle(baseStyle)
{
}

bool SorvaneStyle::isDark(const QPalette &palette)
{
    // Compares lightness only: a window of lightness 40 under text of 220 is dark, and equal
    // lightness counts as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void SorvaneStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const
{
    switch (element) {
    case PE_FrameLineEdit:
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton:
        if (option && isDark(option->palette) && drawsFramesFromWindow(baseStyle())) {
            // The option is cast to its concrete type before copying, because a copy made through
            // the QStyleOption base keeps only the base part and drops the subclass fields the
            // base style reads.
            if (const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option))
                return QProxyStyle::drawPrimitive(element, withVisibleFrame(*frame).get(), painter, widget);
            if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option))
                return QProxyStyle::drawPrimitive(element, withVisibleFrame(*button).get(), painter, widget);
            return QProxyStyle::drawPrimitive(element, withVisibleFrame(*option).get(), painter, widget);
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void SorvaneStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                      const QWidget *widget) const
{
    if ((control == CC_ComboBox || control == CC_SpinBox) && option && isDark(option->palette)
        && drawsFramesFromWindow(baseStyle())) {
        // If neither cast matches, the unchanged option is drawn below.
        if (const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option))
            return QProxyStyle::drawComplexControl(control, withVisibleFrame(*combo).get(), painter, widget);
        if (const auto *spin = qstyleoption_cast<const QStyleOptionSpinBox *>(option))
            return QProxyStyle::drawComplexControl(control, withVisibleFrame(*spin).get(), painter, widget);
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QIcon SorvaneStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    switch (icon) {
    case SP_TitleBarCloseButton:
    case SP_DialogCloseButton: {
        // The widget's palette wins, then the option's, then the application's. Nothing is cached,
        // so each call builds a fresh icon in the current colours.
        const QPalette palette = widget ? widget->palette() : option ? option->palette : QApplication::palette();
        return closeMark(palette.color(QPalette::Active, QPalette::ButtonText),
                         palette.color(QPalette::Disabled, QPalette::ButtonText));
    }
    default:
        return QProxyStyle::standardIcon(icon, option, widget);
    }
}
