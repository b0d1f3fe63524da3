#pragma once

#include <QProxyStyle>

// The application's widget style: the desktop's own, with what it gets wrong on the
// app's dark palette put right. Fusion draws the frames of fields, check boxes, radio
// buttons, drop-downs and spin boxes in a shade of the window colour, which on a dark
// palette is the colour of the field itself: those frames take a lighter shade there.
// Close marks (of a bar, of a panel) are drawn in the button text colour of the widget
// that asks for them, where the stock pictures are black; a widget asks again when
// its palette changes. Installed once on the application by the shell.
class SorvaneStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // Wraps the style of that name (as QStyleFactory knows it); by default the
    // desktop's.
    explicit SorvaneStyle(const QString &baseStyle = QString());

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;

    // A palette whose window is darker than its text.
    static bool isDark(const QPalette &palette);
};
