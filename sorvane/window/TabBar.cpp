#include "TabBar.h"

#include "GlyphButton.h"
#include "TabItemView.h"
#include "WindowStyle.h"
#include "documents/DocumentManager.h"

#include <QHash>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Without visible scroll bars a plain wheel would do nothing here: turn vertical
// wheel movement into sideways scrolling of the tabs.
class SidewaysScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
        const int step = qAbs(delta.x()) > qAbs(delta.y()) ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step);
        event->accept();
    }
};

} // namespace

TabBar::TabBar(DocumentManager &manager, QWidget *parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_scroll(new SidewaysScrollArea(this))
    , m_strip(new QWidget)
    , m_stripLayout(new QHBoxLayout(m_strip))
    , m_newTab(new GlyphButton(GlyphButton::Glyph::plus, this))
{
    setFixedHeight(34);
    setAutoFillBackground(false);

    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(0);
    m_stripLayout->addStretch(1);
    m_scroll->setWidget(m_strip);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_strip->setAutoFillBackground(false);

    m_newTab->setToolTip(QStringLiteral("New Tab"));
    m_newTab->setGlyphSize(11);
    m_newTab->setAccessibleName(QStringLiteral("New Tab"));
    connect(m_newTab, &GlyphButton::clicked, this, [this] { m_manager.newDocument(QString(), false); });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->setSpacing(0);
    layout->addWidget(m_scroll, 1);
    layout->addSpacing(4);
    layout->addWidget(m_newTab, 0, Qt::AlignVCenter);

    connect(&m_manager, &DocumentManager::documentsChanged, this, &TabBar::rebuild);
    connect(&m_manager, &DocumentManager::selectedIdChanged, this, &TabBar::updateSelection);
    // The strip takes its new width from the scroll area, which then sets the range it
    // scrolls over: only from then on can a tab at its end be scrolled to.
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &TabBar::revealSelected);
    m_scroll->viewport()->installEventFilter(this);
    rebuild();
}

void TabBar::rebuild()
{
    // Tabs are kept for the documents still open and made only for new ones: opening a
    // thousand files at once must not build a thousand strips.
    QHash<const TabDocument *, TabItemView *> kept;
    QList<TabItemView *> gone;
    for (TabItemView *tab : std::as_const(m_tabs)) {
        if (tab->document())
            kept.insert(tab->document(), tab);
        else
            gone.append(tab);
    }
    const QUuid selected = m_manager.selectedId();
    QList<TabItemView *> tabs;
    const QList<TabDocument *> documents = m_manager.documents();
    tabs.reserve(documents.size());
    for (TabDocument *document : documents) {
        TabItemView *tab = kept.take(document);
        if (!tab) {
            tab = new TabItemView(m_manager, document, document->id() == selected, m_strip);
            tab->installEventFilter(this);
        }
        tab->setSelected(document->id() == selected);
        tabs.append(tab);
    }
    // A tab may be closing itself from its own click handler: let it finish first.
    gone += kept.values();
    for (TabItemView *tab : std::as_const(gone)) {
        tab->hide();
        m_stripLayout->removeWidget(tab);
        tab->deleteLater();
    }
    // In the documents' order, moving only what is out of place (a new tab at the end).
    for (int i = 0; i < tabs.size(); ++i) {
        QLayoutItem *item = m_stripLayout->itemAt(i);
        if (item && item->widget() == tabs.at(i))
            continue;
        m_stripLayout->removeWidget(tabs.at(i));
        m_stripLayout->insertWidget(i, tabs.at(i));
    }
    m_tabs = tabs;
}

void TabBar::updateSelection()
{
    const QUuid selected = m_manager.selectedId();
    for (TabItemView *tab : std::as_const(m_tabs))
        tab->setSelected(tab->document() && tab->document()->id() == selected);
    revealSelected();
}

TabItemView *TabBar::selectedTab() const
{
    const QUuid selected = m_manager.selectedId();
    for (TabItemView *tab : m_tabs) {
        if (tab->document() && tab->document()->id() == selected)
            return tab;
    }
    return nullptr;
}

void TabBar::revealSelected()
{
    // Where the layout has put the tab; one not placed yet is revealed once it is (its
    // move and resize come here too).
    TabItemView *tab = selectedTab();
    if (!tab || !tab->testAttribute(Qt::WA_Moved))
        return;
    QScrollBar *bar = m_scroll->horizontalScrollBar();
    const QRect place = tab->geometry();
    const int shown = m_scroll->viewport()->width();
    int offset = bar->value();
    if (place.x() + place.width() > offset + shown)
        offset = place.x() + place.width() - shown;
    // A tab wider than the strip shows its start, where its title is.
    offset = std::min(offset, place.x());
    bar->setValue(offset);
}

bool TabBar::eventFilter(QObject *watched, QEvent *event)
{
    const bool placed = event->type() == QEvent::Move || event->type() == QEvent::Resize;
    const auto *tab = qobject_cast<const TabItemView *>(watched);
    if (placed && (watched == m_scroll->viewport() || (tab && tab->isSelected())))
        revealSelected();
    return QWidget::eventFilter(watched, event);
}

void TabBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), WindowStyle::barBackground(palette()));
}
