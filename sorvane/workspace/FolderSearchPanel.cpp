/*
 * Builds the folder search panel inside the floating card: a header with the query field and case
 * toggle, a stack that switches between an empty-state page and the result list, a cap note, and a
 * footer with a busy bar, the status and the searched folder. The panel holds no search state of
 * its own. Edits go to the WorkspaceSearchService, and the service's change signals drive
 * refreshContent and refreshFooter, which read everything back from it. An event filter on the
 * field and the list turns Down and Return into moving into the results and opening a row, and
 * opening emits openRequested with the row's URL and line.
 */
#include "FolderSearchPanel.h"

#include "FolderSearchDelegate.h"
#include "FolderSearchResultModel.h"
#include "FolderSearchSymbol.h"
#include "WorkspaceSearchService.h"
#include "WorkspaceSearchWalk.h"
#include "window/GlyphButton.h"
#include "window/WindowStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Both roles are set so the colour holds whichever of the two the widget draws its text with.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace

FolderSearchPanel::FolderSearchPanel(WorkspaceSearchService *service, QWidget *parent)
    : FloatingPanel(true, parent)
    , m_service(service)
{
    // The width must stay fixed: refreshFooter works out the room left for the folder path from
    // panelWidth, not from the widget's actual width.
    setFixedSize(panelWidth, panelHeight);
    // Clears the cornerRadius / 2 margins FloatingPanel gave its layout, so the dividers and the
    // list reach the card's edges.
    layout()->setContentsMargins(0, 0, 0, 0);
    auto *column = new QVBoxLayout(contentArea());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: symbol, query field, case toggle; room on the right for the close button.
    auto *header = new QHBoxLayout;
    // The close button is not in any layout; FloatingPanel places it over the top right corner
    // when painting. The header keeps its width plus 4 px free on the right. With a hint 24 px
    // wide, for example, the right margin becomes 16 + 28 = 44.
    const int closeRoom = closeButton() ? closeButton()->sizeHint().width() + 4 : 0;
    header->setContentsMargins(16, 12, 16 + closeRoom, 12);
    header->setSpacing(10);
    header->addWidget(new FolderSearchSymbol(FolderSearchSymbol::Shape::magnifier, 18, contentArea()));
    // Starts with the service's query, so a reopened panel shows the last search. The textChanged
    // connection is made further down, so this initial text starts no search.
    m_query = new QLineEdit(m_service->query(), contentArea());
    m_query->setPlaceholderText(tr("Search across folder..."));
    m_query->setFrame(false);
    m_query->setFont(WindowStyle::font(16));
    m_query->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // Lets eventFilter see Down before the line edit does.
    m_query->installEventFilter(this);
    header->addWidget(m_query, 1);
    QFont toggleFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    toggleFont.setPixelSize(11);
    m_caseToggle = new GlyphButton(QStringLiteral("Aa"), toggleFont, contentArea());
    m_caseToggle->setCheckable(true);
    // Set before the toggled connection below, so the initial state is not written back to the
    // service.
    m_caseToggle->setChecked(m_service->caseSensitive());
    m_caseToggle->setHighlightBackground(0.15);
    m_caseToggle->setToolTip(tr("Case sensitive"));
    m_caseToggle->setAccessibleName(tr("Case sensitive"));
    header->addWidget(m_caseToggle);
    column->addLayout(header);
    column->addWidget(WindowStyle::divider(Qt::Horizontal, contentArea()));

    // Content: the empty state or the results.
    m_stack = new QStackedWidget(contentArea());
    // Page 0 of the stack is the empty state and page 1 is the list; refreshContent picks between
    // them by these indexes.
    auto *empty = new QWidget(m_stack);
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(6);
    emptyColumn->addStretch(1);
    m_emptySymbol = new FolderSearchSymbol(FolderSearchSymbol::Shape::documentSearch, 30, empty);
    m_emptySymbol->setStrength(0.28);
    emptyColumn->addWidget(m_emptySymbol, 0, Qt::AlignHCenter);
    m_emptyText = new QLabel(empty);
    m_emptyText->setFont(WindowStyle::font(12));
    emptyColumn->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    m_stack->addWidget(empty);

    m_list = new QListView(m_stack);
    m_model = new FolderSearchResultModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new FolderSearchDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Thousands of rows are laid out a batch per event-loop turn, not in one stall.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(200);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->installEventFilter(this);
    m_stack->addWidget(m_list);
    column->addWidget(m_stack, 1);
    column->addWidget(WindowStyle::divider(Qt::Horizontal, contentArea()));
    // Said with or without matches: a folder this large may hold matches never looked at.
    // Under the line that ends the list, with the footer: beside the list's last row it
    // would read as drawn over a row cut at the list's edge.
    m_capNote = new QLabel(tr("The search stopped after the first %1 files, so it may have missed matches.")
                               .arg(WorkspaceSearchWalk::fileCap),
                           contentArea());
    m_capNote->setObjectName(QStringLiteral("capNote"));
    m_capNote->setFont(WindowStyle::font(11));
    m_capNote->setAlignment(Qt::AlignCenter);
    m_capNote->setWordWrap(true);
    m_capNote->setContentsMargins(14, 8, 14, 0);
    column->addWidget(m_capNote);

    // Footer: status on the left, the searched folder on the right.
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(14, 8, 14, 8);
    m_busy = new QProgressBar(contentArea());
    // A 0..0 range makes the bar an indeterminate busy indicator rather than a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(40, 6);
    footer->addWidget(m_busy);
    m_status = new QLabel(contentArea());
    m_status->setFont(WindowStyle::font(11));
    // The status keeps exactly its text's width; the path label takes the rest.
    m_status->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    footer->addWidget(m_status);
    m_root = new QLabel(contentArea());
    m_root->setFont(WindowStyle::font(11));
    // Takes what the status leaves; refreshFooter() cuts the path to fit.
    m_root->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_root->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    footer->addWidget(m_root, 1);
    column->addLayout(footer);

    // Every edit stores the query and starts a search. performSearch stops the previous one first,
    // so fast typing ends with only the last text's results.
    connect(m_query, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_service->setQuery(text);
        m_service->performSearch();
    });
    // Return searches again with unchanged text, which is how a changed case option takes effect.
    connect(m_query, &QLineEdit::returnPressed, m_service, &WorkspaceSearchService::performSearch);
    connect(m_caseToggle, &QAbstractButton::toggled, m_service, &WorkspaceSearchService::setCaseSensitive);
    // Keeps the toggle in step when the option changes elsewhere. setChecked with the state
    // already shown emits no toggled, so this does not loop back into the service.
    connect(m_service, &WorkspaceSearchService::caseSensitiveChanged, this,
            [this] { m_caseToggle->setChecked(m_service->caseSensitive()); });
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) { openRow(index.row()); });
    // The model gets the new files before refreshContent picks the page, so the list never shows
    // with stale rows.
    connect(m_service, &WorkspaceSearchService::filesChanged, this, [this] {
        m_model->setFiles(m_service->files());
        refreshContent();
    });
    connect(m_service, &WorkspaceSearchService::queryChanged, this, [this] {
        refreshContent();
        refreshFooter();
    });
    // cappedChanged is connected twice: here for the cap note and empty text, and in the loop
    // below for the "+" in the status.
    connect(m_service, &WorkspaceSearchService::cappedChanged, this, &FolderSearchPanel::refreshContent);
    for (auto signal : {&WorkspaceSearchService::isSearchingChanged, &WorkspaceSearchService::totalMatchesChanged,
                        &WorkspaceSearchService::cappedChanged, &WorkspaceSearchService::rootURLChanged})
        connect(m_service, signal, this, &FolderSearchPanel::refreshFooter);

    // Brings the panel up to the service's current state, since it may be made after a search has
    // already run.
    m_model->setFiles(m_service->files());
    applyColors();
    refreshContent();
    refreshFooter();
}

void FolderSearchPanel::applyColors()
{
    setTextColor(m_emptyText, WindowStyle::secondary(palette()));
    setTextColor(m_capNote, WindowStyle::secondary(palette()));
    setTextColor(m_status, WindowStyle::secondary(palette()));
    setTextColor(m_root, WindowStyle::tertiary(palette()));
}

void FolderSearchPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    FloatingPanel::changeEvent(event);
}

bool FolderSearchPanel::showsEmptyState() const
{
    // Answers from the page on show, not from the model, so it agrees with what refreshContent
    // chose.
    return m_stack->currentWidget() != m_list;
}

void FolderSearchPanel::refreshContent()
{
    // Three empty-state texts. No query: "Type to search this folder". A query whose search the
    // file cap stopped: "No matches in the first N files". Otherwise: "No matches". They are set
    // even while the list shows, so the page is ready when it becomes current.
    const bool noQuery = m_service->query().isEmpty();
    m_emptySymbol->setShape(noQuery ? FolderSearchSymbol::Shape::documentSearch : FolderSearchSymbol::Shape::noMatches);
    const bool stopped = m_service->stoppedAtFileCap();
    m_emptyText->setText(noQuery   ? tr("Type to search this folder")
                         : stopped ? tr("No matches in the first %1 files").arg(WorkspaceSearchWalk::fileCap)
                                   : tr("No matches"));
    // The page depends on the files alone. An emptied query makes the service publish an empty
    // list, which brings the empty page back.
    m_stack->setCurrentIndex(m_service->files().isEmpty() ? 0 : 1);
    // Belongs to the results on show; an emptied query shows none.
    m_capNote->setVisible(stopped && !noQuery);
}

void FolderSearchPanel::refreshFooter()
{
    // The status has three cases: searching, results for a non-empty query, and a cleared query.
    const bool searching = m_service->isSearching();
    m_busy->setVisible(searching);
    if (searching) {
        m_status->setText(tr("Searching…"));
    } else if (!m_service->query().isEmpty()) {
        // "+" when a cap stopped the count: there may be more. One match and one file
        // read in the singular.
        const int matches = m_service->totalMatches();
        const bool capped = m_service->capped();
        const qsizetype files = m_service->files().size();
        // For example, 12 matches in 3 files read "12 matches in 3 files", and one capped match in
        // one file reads "1+ matches in 1 file".
        const QString total = QString::number(matches) + (capped ? QStringLiteral("+") : QString());
        const QString matchWord = matches == 1 && !capped ? tr("match") : tr("matches");
        const QString fileWord = files == 1 ? tr("file") : tr("files");
        m_status->setText(tr("%1 %2 in %3 %4").arg(total, matchWord, QString::number(files), fileWord));
    } else {
        m_status->clear();
    }

    // A root that was never set gives an empty path, so the label and tool tip stay empty.
    const QString path = m_service->rootURL().toLocalFile();
    m_root->setToolTip(path);
    // The path gets the panel width less the footer's 14 px margins, 12 px, the busy bar and its 6
    // px gap while shown, and the status text's width. With no search running and a status 150 px
    // wide, that leaves 640 - 28 - 12 - 150 = 450 px.
    const int room = panelWidth - 2 * 14 - 12 - (searching ? m_busy->width() + 6 : 0)
                     - m_status->fontMetrics().horizontalAdvance(m_status->text());
    // Eliding in the middle keeps both the start of the path and the folder's own name. qMax stops
    // a very long status from giving a negative width.
    m_root->setText(m_root->fontMetrics().elidedText(path, Qt::ElideMiddle, qMax(0, room)));
}

void FolderSearchPanel::openRow(int row)
{
    // A list with no current row passes -1, which gives an invalid index and opens nothing.
    const QModelIndex index = m_model->index(row);
    if (!index.isValid())
        return;
    Q_EMIT openRequested(index.data(FolderSearchResultModel::UrlRole).toUrl(),
                         index.data(FolderSearchResultModel::LineRole).toInt());
}

void FolderSearchPanel::showEvent(QShowEvent *event)
{
    FloatingPanel::showEvent(event);
    // Focus goes back to the field on every show, so typing works straight after present().
    m_query->setFocus(Qt::OtherFocusReason);
}

bool FolderSearchPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Down from the field walks into the results; Return on a result opens it.
        if (watched == m_query && key->key() == Qt::Key_Down && m_model->rowCount() > 0 && !showsEmptyState()) {
            m_list->setFocus(Qt::TabFocusReason);
            m_list->setCurrentIndex(m_model->index(0));
            return true;
        }
        // Return and keypad Enter both open the current row. Consuming the key stops the list from
        // acting on it as well.
        if (watched == m_list && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            openRow(m_list->currentIndex().row());
            return true;
        }
    }
    // All other keys and events go on as usual.
    return FloatingPanel::eventFilter(watched, event);
}
