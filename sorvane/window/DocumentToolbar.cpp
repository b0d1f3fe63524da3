/*
 * The toolbar above a document pane: a row of view-mode selector, formatting buttons, workspace
 * and outline toggles, copy and share on the left, and text size, appearance and word count on the
 * right. Most buttons write to the shared Settings, and refresh, connected to
 * Settings::valueChanged, highlights the buttons again from the stored values, so a click reaches
 * its button only through the settings. Formatting clicks become requests to the DocumentManager;
 * copy and share go through the DocumentExportCommands given to setExportCommands and do nothing
 * until one is set. layoutRow places every item by hand; when the row is short, formatting buttons
 * hide from the end first, then trailing groups from the end, and the overflow menu, rebuilt on
 * each opening, offers what is hidden.
 */
#include "DocumentToolbar.h"

#include "DocumentContentView.h"
#include "GlyphButton.h"
#include "WindowStyle.h"
#include "documents/DocumentManager.h"
#include "export/DocumentExportCommands.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QActionGroup>
#include <QMenu>
#include <QRegularExpression>
#include <QTimer>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <cmath>

namespace {

// A group of buttons on one rounded plate, as a segmented control.
class SegmentPlate : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Painted under the child buttons, so a highlighted segment sits on top of the plate.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath plate;
        // The half-pixel inset puts the 1-pixel border on pixel centres, so the antialiased stroke
        // stays sharp and inside the widget; the corners have a radius of 6.
        plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(plate, palette().color(QPalette::Button));
        // The border is the primary text colour at 10% opacity, so it follows light and dark
        // palettes.
        painter.setPen(QPen(WindowStyle::withAlpha(WindowStyle::primary(palette()), 0.1), 1));
        painter.drawPath(plate);
    }
};

// The formatting buttons in a row that gives way when the window is narrow: the
// buttons that do not fit are hidden from the end, instead of being squeezed on top
// of each other, and the toolbar offers them in its overflow menu. Its preferred
// width is always that of all buttons, so they come back as the window grows.
class FormattingStrip : public QWidget
{
public:
    static constexpr int spacing = 2;
    static constexpr int dividerGap = 6;

    using QWidget::QWidget;

    void addButton(QWidget *button) { m_buttons.append(button); }
    void setDivider(QWidget *divider) { m_divider = divider; }

    QSize sizeHint() const override { return {fullWidth(), 24}; }
    QSize minimumSizeHint() const override { return {0, 24}; }

    QList<QWidget *> buttons() const { return m_buttons; }
    // The least width that shows a button: the first one and the divider.
    int smallestUsefulWidth() const
    {
        // This equals what resizeEvent needs for its first button to fit (button, gap and
        // divider), so a strip given less shows no button at all; with a 24-wide first button and
        // the 1-wide divider that is 24 + 6 + 1 = 31.
        return m_buttons.isEmpty() ? 0 : m_buttons.first()->width() + (m_divider ? dividerGap + m_divider->width() : 0);
    }

    // The buttons the strip's width leaves out, in order.
    QList<QWidget *> hiddenButtons() const
    {
        // A button counts as hidden only through resizeEvent; when the whole strip is hidden the
        // toolbar asks for buttons() instead.
        QList<QWidget *> hidden;
        for (QWidget *button : m_buttons) {
            if (button->isHidden())
                hidden.append(button);
        }
        return hidden;
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Room is kept for the divider after the last shown button, so a button fits only if it
        // and the divider both do.
        const int dividerWidth = m_divider ? dividerGap + m_divider->width() : 0;
        int x = 0;
        bool fitting = true;
        for (QWidget *button : std::as_const(m_buttons)) {
            // Once one button is left out, the ones after it are too: the row keeps its order.
            fitting = fitting && x + button->width() + dividerWidth <= width();
            button->setVisible(fitting);
            if (!fitting)
                continue;
            button->move(x, (height() - button->height()) / 2);
            x += button->width() + spacing;
        }
        if (m_divider) {
            // x stays 0 only when no button fitted, and then the divider hides too.
            m_divider->setVisible(x > 0);
            // The last button's trailing spacing is taken back before the gap, so the divider
            // stands dividerGap after the last shown button.
            m_divider->move(qMax(0, x - spacing) + dividerGap, (height() - m_divider->height()) / 2);
        }
    }

private:
    // Uses the buttons' current widths, whether shown or hidden, so the hint never shrinks with
    // the window; three 24-wide buttons give 3 × 26 − 2 = 76, plus 6 + 1 for the divider, 83.
    int fullWidth() const
    {
        int width = 0;
        for (const QWidget *button : m_buttons)
            width += button->width() + spacing;
        // qMax keeps an empty strip at 0 instead of −spacing.
        width = qMax(0, width - spacing);
        return m_divider ? width + dividerGap + m_divider->width() : width;
    }

    QList<QWidget *> m_buttons;
    QWidget *m_divider = nullptr;
};

// A widget's width as a row lays it out: its hint within its limits.
int rowWidth(const QWidget *widget)
{
    // layoutRow and the width sums all use this, so a widget is measured the same way it is
    // placed.
    return std::clamp(widget->sizeHint().width(), widget->minimumWidth(), widget->maximumWidth());
}

QWidget *verticalDivider(QWidget *parent)
{
    auto *divider = new QWidget(parent);
    // 1 by 16 pixels filled with the palette's Mid colour, so it is repainted on palette changes
    // without code here.
    divider->setFixedSize(1, 16);
    divider->setAutoFillBackground(true);
    divider->setBackgroundRole(QPalette::Mid);
    return divider;
}

} // namespace

DocumentToolbar::DocumentToolbar(DocumentManager &manager, QWidget *parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_formatting(new FormattingStrip(this))
    , m_workspace(new GlyphButton(GlyphButton::Glyph::sidebar, this))
    , m_outline(new GlyphButton(GlyphButton::Glyph::outline, this))
    , m_sizeGroup(new QWidget(this))
    , m_decrease(new GlyphButton(QStringLiteral("A"), WindowStyle::font(11, QFont::Medium), m_sizeGroup))
    , m_increase(new GlyphButton(QStringLiteral("A"), WindowStyle::font(15, QFont::Medium), m_sizeGroup))
    , m_sizeLabel(new QLabel(m_sizeGroup))
    , m_wordCount(new QLabel(this))
    , m_copy(new GlyphButton(GlyphButton::Glyph::copy, this))
    , m_copyMenu(new QMenu(this))
    , m_share(new GlyphButton(GlyphButton::Glyph::share, this))
    , m_overflow(new GlyphButton(QStringLiteral("\u00bb"), WindowStyle::font(15, QFont::Medium), this))
    , m_overflowMenu(new QMenu(this))
{
    // The row is laid out by hand (layoutRow): what does not fit goes to the overflow
    // menu at its end instead of being cut off.
    setFixedHeight(24 + 2 * verticalMargin);

    // 1. View mode.
    auto *modes = new SegmentPlate(this);
    // 240 wide with a 1-pixel margin on each side leaves 238 inside; 238 / 3 rounds down to 79, so
    // the three segments take 237.
    modes->setFixedSize(240, 24);
    auto *modesLayout = new QHBoxLayout(modes);
    modesLayout->setContentsMargins(1, 1, 1, 1);
    modesLayout->setSpacing(0);
    const QList<std::pair<ViewMode, QString>> modeNames{
        {ViewMode::Preview, QStringLiteral("Preview")},
        {ViewMode::Editor, QStringLiteral("Editor")},
        {ViewMode::Split, QStringLiteral("Split")},
    };
    for (const auto &[mode, name] : modeNames) {
        auto *button = new GlyphButton(name, WindowStyle::font(12, QFont::Medium), modes);
        button->setFixedSize(238 / 3, 22);
        button->setHighlightBackground(0.2);
        button->setAccessibleName(name);
        // Only the setting is written; refresh then moves the highlight and the panes follow the
        // same setting.
        connect(button, &GlyphButton::clicked, this, [mode] { DocumentContentView::setStoredViewMode(mode); });
        modesLayout->addWidget(button);
        m_viewModes.append(button);
    }
    m_leading << modes << verticalDivider(this);

    // 2. Formatting, only while the editor is on screen.
    auto *strip = static_cast<FormattingStrip *>(m_formatting);
    using G = GlyphButton::Glyph;
    // Heading buttons show a text label, glyph buttons a drawn symbol; both go through
    // addFormatButton and into the strip in the order added, which is the order they are hidden
    // from the end.
    const auto heading = [&](const QString &label, MarkdownFormatAction action, const QString &tip) {
        strip->addButton(addFormatButton(new GlyphButton(label, WindowStyle::font(11, QFont::DemiBold), m_formatting), action, tip));
    };
    const auto glyph = [&](G g, MarkdownFormatAction action, const QString &tip) {
        strip->addButton(addFormatButton(new GlyphButton(g, m_formatting), action, tip));
    };
    heading(QStringLiteral("H1"), MarkdownFormatAction::heading1, QStringLiteral("Heading 1"));
    heading(QStringLiteral("H2"), MarkdownFormatAction::heading2, QStringLiteral("Heading 2"));
    heading(QStringLiteral("H3"), MarkdownFormatAction::heading3, QStringLiteral("Heading 3"));
    strip->addButton(addFormatButton(new GlyphButton(QStringLiteral("B"), WindowStyle::font(14, QFont::Bold), m_formatting),
                                            MarkdownFormatAction::bold, QStringLiteral("Bold (Ctrl+B)")));
    QFont italic = WindowStyle::font(14, QFont::Normal);
    italic.setItalic(true);
    // The serif family marks the italic letter clearly.
    italic.setFamily(QStringLiteral("serif"));
    strip->addButton(addFormatButton(new GlyphButton(QStringLiteral("I"), italic, m_formatting),
                                            MarkdownFormatAction::italic, QStringLiteral("Italic (Ctrl+I)")));
    glyph(G::inlineCode, MarkdownFormatAction::code, QStringLiteral("Inline code"));
    glyph(G::codeBlock, MarkdownFormatAction::codeBlock, QStringLiteral("Code block"));
    glyph(G::link, MarkdownFormatAction::link, QStringLiteral("Link (Ctrl+K)"));
    glyph(G::quote, MarkdownFormatAction::blockquote, QStringLiteral("Blockquote"));
    glyph(G::bulletList, MarkdownFormatAction::bulletList, QStringLiteral("Bullet list"));
    glyph(G::numberedList, MarkdownFormatAction::numberedList, QStringLiteral("Numbered list"));
    glyph(G::taskList, MarkdownFormatAction::taskList, QStringLiteral("Task list"));
    glyph(G::horizontalRule, MarkdownFormatAction::horizontalRule, QStringLiteral("Horizontal rule"));
    glyph(G::table, MarkdownFormatAction::table, QStringLiteral("Insert table"));
    // The divider belongs to the strip, so it hides and moves with the formatting buttons and not
    // with the row.
    strip->setDivider(verticalDivider(m_formatting));
    m_leading << m_formatting;

    // 3. The workspace and outline toggles.
    m_workspace->setToolTip(QStringLiteral("Toggle AI workspace (Ctrl+Alt+0)"));
    m_workspace->setAccessibleName(QStringLiteral("Toggle AI workspace"));
    connect(m_workspace, &GlyphButton::clicked, this, [] {
        Settings &settings = Settings::shared();
        // Only the setting is flipped; whether this toggle is in the row at all is decided by
        // setWorkspaceToggleShown.
        settings.setValue(SettingsKeys::showWorkspace, !settings.showWorkspace());
    });
    m_leading << m_workspace;
    m_outline->setToolTip(QStringLiteral("Toggle Outline"));
    m_outline->setAccessibleName(QStringLiteral("Toggle Outline"));
    connect(m_outline, &GlyphButton::clicked, this, [] {
        Settings &settings = Settings::shared();
        settings.setShowOutline(!settings.showOutline());
    });
    m_leading << m_outline;

    // 4. Copy menu and share.
    m_copy->setFont(WindowStyle::font(12, QFont::Medium));
    m_copy->setFixedHeight(24);
    m_copy->setToolTip(QStringLiteral("Copy formatted \u2014 paste into Google Docs, email, and more"));
    m_copy->setAccessibleName(QStringLiteral("Copy"));
    QAction *richText = m_copyMenu->addAction(QStringLiteral("Copy as Rich Text"));
    connect(richText, &QAction::triggered, this, [this] { copy(true); });
    QAction *html = m_copyMenu->addAction(QStringLiteral("Copy as HTML"));
    connect(html, &QAction::triggered, this, [this] { copy(false); });
    connect(m_copy, &GlyphButton::clicked, this, [this] {
        m_copyMenu->popup(m_copy->mapToGlobal(QPoint(0, m_copy->height() + 2)));
    });
    // Sets the initial glyph, text and colour; its relayout is skipped here because m_built is
    // still false.
    setShowCopied(false);
    m_leading << m_copy;
    m_share->setToolTip(QStringLiteral("Share"));
    m_share->setAccessibleName(QStringLiteral("Share"));
    // The choices open under the button rather than in the middle of the window.
    connect(m_share, &GlyphButton::clicked, this, [this] {
        // Without export commands the click does nothing.
        if (m_exports)
            m_exports->shareCurrentDocument(m_share);
    });
    m_leading << m_share;

    // 5. Text size. It and the groups after it give way to the overflow menu from the
    // end once every formatting button is there.
    auto *sizeRow = new QHBoxLayout(m_sizeGroup);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    sizeRow->setSpacing(6);
    m_decrease->setFixedSize(18, 18);
    m_increase->setFixedSize(18, 18);
    m_decrease->setToolTip(QStringLiteral("Decrease text size"));
    m_increase->setToolTip(QStringLiteral("Increase text size"));
    m_sizeLabel->setFont(WindowStyle::font(11));
    m_sizeLabel->setFixedWidth(18);
    m_sizeLabel->setAlignment(Qt::AlignCenter);
    connect(m_decrease, &GlyphButton::clicked, this, [] {
        Settings &settings = Settings::shared();
        // Clamped to minimumFontSize, so repeated clicks at the limit write the same value;
        // refresh also disables the button there.
        settings.setFontSize(std::max(settings.fontSize() - 1.0, minimumFontSize));
    });
    connect(m_increase, &GlyphButton::clicked, this, [] {
        Settings &settings = Settings::shared();
        settings.setFontSize(std::min(settings.fontSize() + 1.0, maximumFontSize));
    });
    sizeRow->addWidget(m_decrease);
    sizeRow->addWidget(m_sizeLabel);
    sizeRow->addWidget(m_increase);
    // Three 18-wide items with two 6-pixel gaps and no margins give the layout's hint of 66, fixed
    // so rowWidth reads it exactly.
    m_sizeGroup->setFixedSize(sizeRow->sizeHint().width(), 24);
    // The trailing groups are indexed by fillOverflowMenu in this order: 0 text size, 1 appearance
    // with its divider, 2 word count.
    m_trailing.append({m_sizeGroup});

    // 6. Appearance.
    auto *appearance = new SegmentPlate(this);
    // 100 wide with 5-pixel side margins leaves 90, exactly three 30-wide buttons.
    appearance->setFixedSize(100, 24);
    auto *appearanceLayout = new QHBoxLayout(appearance);
    appearanceLayout->setContentsMargins(5, 1, 5, 1);
    appearanceLayout->setSpacing(0);
    const QList<std::pair<G, QString>> schemes{
        {G::autoScheme, QStringLiteral("Auto")},
        {G::lightScheme, QStringLiteral("Light")},
        {G::darkScheme, QStringLiteral("Dark")},
    };
    for (const auto &[g, name] : schemes) {
        auto *button = new GlyphButton(g, appearance);
        button->setFixedSize(30, 22);
        button->setGlyphSize(13);
        button->setHighlightBackground(0.2);
        button->setToolTip(name);
        button->setAccessibleName(name);
        // The button's name is written as the appearance value, and refresh highlights the button
        // whose name equals the stored value, so names and stored values must stay the same
        // strings.
        connect(button, &GlyphButton::clicked, this, [name] { Settings::shared().setAppearanceMode(name); });
        appearanceLayout->addWidget(button);
        m_appearance.append(button);
    }
    m_trailing.append({verticalDivider(this), appearance});

    // 7. Word count.
    QFont mono = WindowStyle::font(11);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    m_wordCount->setFont(mono);
    m_trailing.append({m_wordCount});
    // Sets the first text and its width; the relayout it may ask for is skipped until the row is
    // built.
    setWordCount(0);

    // 8. What did not fit.
    m_overflow->setToolTip(QStringLiteral("More"));
    m_overflow->setAccessibleName(QStringLiteral("More"));
    // Shown by layoutRow only while something does not fit.
    m_overflow->hide();
    connect(m_overflow, &GlyphButton::clicked, this, [this] {
        fillOverflowMenu();
        // Under the button, its right edge with the button's: the button ends the row.
        const int x = m_overflow->width() - m_overflowMenu->sizeHint().width();
        m_overflowMenu->popup(m_overflow->mapToGlobal(QPoint(x, m_overflow->height() + 2)));
    });

    // Every settings change passes its key to refresh, which ignores keys it does not use.
    connect(&Settings::shared(), &Settings::valueChanged, this, &DocumentToolbar::refresh);
    // Set only once every item is in m_leading and m_trailing, since layoutRow walks those lists.
    m_built = true;
    // An empty key makes refresh read every setting it handles.
    refresh(QString());
    applyColors();
    relayout();
}

QList<QWidget *> DocumentToolbar::leadingItems() const
{
    QList<QWidget *> items;
    for (QWidget *item : m_leading) {
        // A leading item not wanted is neither measured nor shown; layoutRow hides it.
        if ((item == m_workspace && !m_workspaceWanted) || (item == m_formatting && !m_formattingWanted))
            continue;
        items << item;
    }
    return items;
}

int DocumentToolbar::fixedLeadingWidth() const
{
    // Starting at −spacing gives n widths with n − 1 gaps between them; the strip is left out
    // because its width is decided separately.
    int width = -spacing;
    for (QWidget *item : leadingItems()) {
        if (item != m_formatting)
            width += rowWidth(item) + spacing;
    }
    return qMax(0, width);
}

int DocumentToolbar::trailingWidth(qsizetype groups) const
{
    int width = 0;
    // Counts only the first groups, so trailingWidth(k) is the width the row needs to keep groups
    // 0 to k − 1.
    for (qsizetype i = 0; i < groups && i < m_trailing.size(); ++i) {
        for (QWidget *item : m_trailing.at(i))
            width += spacing + rowWidth(item);
    }
    return width;
}

QSize DocumentToolbar::sizeHint() const
{
    const int strip = m_formattingWanted ? spacing + rowWidth(m_formatting) : 0;
    // The width that shows everything with nothing in the overflow menu.
    return {2 * horizontalMargin + fixedLeadingWidth() + strip + trailingWidth(m_trailing.size()), height()};
}

QSize DocumentToolbar::minimumSizeHint() const
{
    // Everything but the fixed leading items can move into the menu, so these plus the overflow
    // button are the least the row needs.
    return {2 * horizontalMargin + fixedLeadingWidth() + spacing + rowWidth(m_overflow), height()};
}

void DocumentToolbar::relayout()
{
    // Calls made while the constructor is still adding items return here.
    if (!m_built)
        return;
    updateGeometry();
    layoutRow();
}

void DocumentToolbar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutRow();
}

void DocumentToolbar::layoutRow()
{
    const int available = width() - 2 * horizontalMargin;
    const int fixed = fixedLeadingWidth();
    const int stripFull = m_formattingWanted ? rowWidth(m_formatting) : 0;
    qsizetype groups = m_trailing.size();
    // Overflow starts only when the whole row with the strip at full width does not fit; otherwise
    // nothing is hidden and the overflow button stays off.
    const bool overflow = fixed + (stripFull > 0 ? spacing + stripFull : 0) + trailingWidth(groups) > available;
    int stripWidth = stripFull;
    if (overflow) {
        // Room left for the strip and the trailing groups once the fixed items and the overflow
        // button are placed.
        const int room = available - fixed - spacing - rowWidth(m_overflow);
        // The formatting buttons go first; a trailing group only once none is left.
        while (groups > 0 && trailingWidth(groups) > room)
            --groups;
        // The strip gets what the kept groups leave, within 0 and its full width. Example, leaving
        // out spacing: available 700, fixed 400 and a 24-wide overflow button leave room 276;
        // trailing groups of 200 stay and the strip gets 76 of its width, hiding its later
        // buttons; groups of 290 would not fit even with no strip, so the last group goes.
        stripWidth = qBound(0, room - trailingWidth(groups) - spacing, stripFull);
    }
    // A strip too narrow for one button is left out whole, with its spacing.
    auto *strip = static_cast<FormattingStrip *>(m_formatting);
    // A strip narrower than one button plus divider would show nothing, so it is hidden and its
    // gap is not taken.
    const bool stripShown = m_formattingWanted && stripWidth >= strip->smallestUsefulWidth();

    const QList<QWidget *> leading = leadingItems();
    const auto place = [this](QWidget *item, int x, int width) {
        // Each item keeps its own height within its limits and is centred vertically in the bar.
        const int height = std::clamp(item->sizeHint().height(), item->minimumHeight(), item->maximumHeight());
        item->setGeometry(x, (this->height() - height) / 2, width, height);
    };
    int x = horizontalMargin;
    for (QWidget *item : m_leading) {
        const bool shown = leading.contains(item) && (item != m_formatting || stripShown);
        item->setVisible(shown);
        if (!shown)
            continue;
        // The strip is given its shortened width, and its own resizeEvent then decides which
        // buttons show.
        const int width = item == m_formatting ? stripWidth : rowWidth(item);
        place(item, x, width);
        x += width + spacing;
    }
    // Trailing items are placed from the right edge leftwards, so they stay against the right end
    // whatever the leading part takes.
    int right = width() - horizontalMargin;
    m_overflow->setVisible(overflow);
    if (overflow) {
        right -= rowWidth(m_overflow);
        place(m_overflow, right, rowWidth(m_overflow));
        right -= spacing;
    }
    // Walking groups and items backwards while moving left keeps them in their original
    // left-to-right order.
    for (qsizetype i = m_trailing.size() - 1; i >= 0; --i) {
        const QList<QWidget *> &group = m_trailing.at(i);
        for (auto it = group.crbegin(); it != group.crend(); ++it) {
            QWidget *item = *it;
            // A dropped group hides all of its items, which is what fillOverflowMenu relies on
            // when it checks one item per group.
            item->setVisible(i < groups);
            if (i >= groups)
                continue;
            right -= rowWidth(item);
            place(item, right, rowWidth(item));
            right -= spacing;
        }
    }
}

void DocumentToolbar::fillOverflowMenu()
{
    // The menu is rebuilt on each opening, so it shows the buttons hidden at that moment with
    // their current state.
    m_overflowMenu->clear();
    const auto addSeparator = [this] {
        // Separators only go between sections, never at the top.
        if (!m_overflowMenu->isEmpty())
            m_overflowMenu->addSeparator();
    };
    // The formatting buttons left out, with the keys their tooltips name.
    if (m_formattingWanted) {
        auto *strip = static_cast<FormattingStrip *>(m_formatting);
        // When layoutRow hides the whole strip, its buttons keep the visibility of the strip's
        // last resize, so every button is listed instead.
        const QList<QWidget *> hidden = strip->isHidden() ? strip->buttons() : strip->hiddenButtons();
        for (QWidget *each : hidden) {
            auto *button = static_cast<GlyphButton *>(each);
            QString label = button->toolTip();
            static const QRegularExpression keys(QStringLiteral("^(.*) \\((.+)\\)$"));
            // A tooltip such as "Bold (Ctrl+B)" becomes "Bold\tCtrl+B"; Qt shows text after a tab
            // as the shortcut column. Tooltips without a bracketed key are used as they are.
            if (const QRegularExpressionMatch match = keys.match(label); match.hasMatch())
                label = match.captured(1) + QLatin1Char('\t') + match.captured(2);
            // The icon is a snapshot of the button itself, so the entry looks like the button it
            // stands for.
            QAction *action = m_overflowMenu->addAction(QIcon(button->grab()), label);
            // Triggering clicks the hidden button, so the entry takes the same path as a click on
            // the toolbar.
            connect(action, &QAction::triggered, button, &GlyphButton::click);
        }
    }
    const qsizetype sizeGroup = 0;
    const qsizetype appearanceGroup = 1;
    const qsizetype wordCountGroup = 2;
    // Items of one group are hidden together, so the last item is enough; for appearance that is
    // the plate, after its divider.
    const auto groupHidden = [this](qsizetype group) { return m_trailing.at(group).constLast()->isHidden(); };
    if (groupHidden(sizeGroup)) {
        addSeparator();
        for (GlyphButton *button : {m_decrease, m_increase}) {
            QAction *action = m_overflowMenu->addAction(button->toolTip());
            // Copies the enabled state refresh set, so a size at its limit is greyed here too.
            action->setEnabled(button->isEnabled());
            connect(action, &QAction::triggered, button, &GlyphButton::click);
        }
    }
    if (groupHidden(appearanceGroup)) {
        addSeparator();
        // QActionGroup is exclusive by default, so the menu shows one checked scheme like the
        // plate's one highlight.
        auto *schemes = new QActionGroup(m_overflowMenu);
        for (GlyphButton *button : std::as_const(m_appearance)) {
            QAction *action = m_overflowMenu->addAction(button->accessibleName());
            action->setCheckable(true);
            action->setChecked(button->isHighlighted());
            action->setActionGroup(schemes);
            connect(action, &QAction::triggered, button, &GlyphButton::click);
        }
    }
    if (groupHidden(wordCountGroup)) {
        addSeparator();
        // Shown as disabled text only: the count is for reading.
        m_overflowMenu->addAction(m_wordCount->text())->setEnabled(false);
    }
}

GlyphButton *DocumentToolbar::addFormatButton(GlyphButton *button, MarkdownFormatAction action, const QString &tooltip)
{
    button->setToolTip(tooltip);
    // The tooltip doubles as the accessible name, and fillOverflowMenu later takes its menu label
    // from it.
    button->setAccessibleName(tooltip);
    // The request names the selected document, whichever view has the focus.
    connect(button, &GlyphButton::clicked, this, [this, action] { m_manager.requestFormatting(action); });
    m_formatButtons.append(button);
    return button;
}

void DocumentToolbar::setWorkspaceToggleShown(bool shown)
{
    m_workspaceWanted = shown;
    relayout();
}

void DocumentToolbar::setExportCommands(DocumentExportCommands *commands)
{
    m_exports = commands;
}

void DocumentToolbar::copy(bool richText)
{
    // The flash follows only a copy that reports success.
    if (m_exports && m_exports->copyCurrentPage(richText, QStringLiteral("toolbar")))
        flashCopied();
}

void DocumentToolbar::flashCopied()
{
    // Each copy schedules its own reset; a later copy does not extend an earlier one.
    setShowCopied(true);
    QTimer::singleShot(copiedFlashMs, this, [this] { setShowCopied(false); });
}

void DocumentToolbar::setShowCopied(bool on)
{
    // The flag is kept because applyColors, run again on palette changes, picks the copy button's
    // colour from it.
    m_showCopied = on;
    m_copy->setGlyphAndText(on ? GlyphButton::Glyph::checkmark : GlyphButton::Glyph::copy,
                            on ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    applyColors();
    // "Copied" and "Copy" differ in width, so the row is placed again.
    relayout();
}

GlyphButton *DocumentToolbar::viewModeButton(ViewMode mode) const
{
    // The indexes follow the order the constructor created the buttons in: Preview, Editor, Split.
    switch (mode) {
    case ViewMode::Preview:
        return m_viewModes.at(0);
    case ViewMode::Editor:
        return m_viewModes.at(1);
    case ViewMode::Split:
        return m_viewModes.at(2);
    }
    // Reached only with a value outside the three enumerators.
    return nullptr;
}

void DocumentToolbar::setWordCount(int count)
{
    m_wordCount->setText(QString::number(count) + QStringLiteral(" words"));
    // A count with more digits takes more room.
    if (rowWidth(m_wordCount) != m_wordCountWidth) {
        m_wordCountWidth = rowWidth(m_wordCount);
        relayout();
    }
}

void DocumentToolbar::refresh(const QString &key)
{
    const Settings &settings = Settings::shared();
    const bool all = key.isEmpty();
    // Formatting is wanted in the Editor and Split layouts, and in the stored values refresh maps
    // to them; only Preview drops it, and the row is laid out again because the strip comes or
    // goes.
    if (all || key == SettingsKeys::preferredViewMode) {
        const ViewMode mode = DocumentContentView::storedViewMode();
        for (ViewMode each : {ViewMode::Preview, ViewMode::Editor, ViewMode::Split})
            viewModeButton(each)->setHighlighted(each == mode);
        m_formattingWanted = mode != ViewMode::Preview;
        relayout();
    }
    if (all || key == SettingsKeys::showOutline)
        m_outline->setHighlighted(settings.showOutline());
    if (all || key == SettingsKeys::showWorkspace)
        m_workspace->setHighlighted(settings.showWorkspace());
    if (all || key == SettingsKeys::fontSize) {
        const double size = settings.fontSize();
        // The label shows the whole part of the size, so 14.5 reads 14.
        m_sizeLabel->setText(QString::number(static_cast<long long>(std::trunc(size))));
        // The limits disable the buttons exactly where the click handlers would clamp.
        m_decrease->setEnabled(size > minimumFontSize);
        m_increase->setEnabled(size < maximumFontSize);
    }
    if (all || key == SettingsKeys::appearanceMode) {
        const QString stored = DocumentContentView::storedAppearance();
        for (GlyphButton *button : std::as_const(m_appearance))
            button->setHighlighted(button->accessibleName() == stored);
    }
}

void DocumentToolbar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Colours come from the palette, so a light or dark switch needs them applied again.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void DocumentToolbar::applyColors()
{
    const auto tint = [this](QLabel *label, const QColor &color) {
        // Setting WindowText on each label's own palette recolours just that label.
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, color);
        label->setPalette(pal);
    };
    tint(m_sizeLabel, WindowStyle::secondary(palette()));
    tint(m_wordCount, WindowStyle::tertiary(palette()));
    const QColor letters = WindowStyle::withAlpha(WindowStyle::primary(palette()), 0.6);
    m_decrease->setForeground(letters);
    m_increase->setForeground(letters);
    // Green while "Copied" shows, the secondary text colour otherwise.
    m_copy->setForeground(m_showCopied ? WindowStyle::green(palette()) : WindowStyle::secondary(palette()));
    const QColor menuGlyph = WindowStyle::primary(m_copyMenu->palette());
    const QList<QAction *> entries = m_copyMenu->actions();
    // The icons are matched by position to the two entries the constructor added, rich text first
    // and HTML second; any other count leaves them alone.
    if (entries.size() != 2)
        return;
    // Drawn in the menu's own text colour, so the icons stay readable on the menu background after
    // a palette change.
    entries.at(0)->setIcon(GlyphButton::icon(GlyphButton::Glyph::richText, menuGlyph));
    entries.at(1)->setIcon(GlyphButton::icon(GlyphButton::Glyph::inlineCode, menuGlyph));
}

void DocumentToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The whole bar is filled with the bar colour; the children paint over it.
    painter.fillRect(rect(), WindowStyle::barBackground(palette()));
}
