#include "AlertPresenter.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QMenu>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

namespace {
AlertPresenter *installed = nullptr;

QWidget *dialogParent()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (w->isVisible() && w->isWindow())
            return w;
    }
    return nullptr;
}

bool endsWithSuffix(const QString &name, const QString &suffix)
{
    return !suffix.isEmpty() && name.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive);
}

// "Markdown (*.md *.markdown)" gives "md" and "markdown"; "All (*)" gives nothing.
QStringList filterSuffixes(const QStringList &nameFilters)
{
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([^\\s()*]+)"));
    QStringList suffixes;
    for (const QString &filter : nameFilters) {
        for (auto it = pattern.globalMatch(filter); it.hasNext();)
            suffixes.append(it.next().captured(1));
    }
    return suffixes;
}

// The panel's columns take the width their entries need once a folder's entries are
// in (they arrive from a thread); the name column keeps the rest.
void fitColumns(QFileDialog &panel)
{
    auto *details = panel.findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *model = panel.findChild<QFileSystemModel *>();
    if (!details || !model)
        return;
    QObject::connect(model, &QFileSystemModel::directoryLoaded, details, [details] {
        QHeaderView *header = details->header();
        const QAbstractItemView *entries = details; // the widest entry of a column is public here
        int others = 0;
        for (int column = 1; column < header->count(); ++column) {
            header->resizeSection(column, qMax(header->sectionSize(column), entries->sizeHintForColumn(column)));
            others += header->isSectionHidden(column) ? 0 : header->sectionSize(column);
        }
        header->resizeSection(0, qMax(header->sectionSize(0), details->viewport()->width() - others));
    });
}

// A dialog takes the colours of the window it belongs to: the settings window is dark
// whatever the appearance.
void takeColoursOf(QWidget *parent, QDialog &dialog)
{
    if (parent)
        dialog.setPalette(parent->window()->palette());
}

// A save or open panel of its window, with a type line that says what it lists and
// room for the names, sizes, types and dates of its files.
void fitFilePanel(QFileDialog &dialog, QWidget *parent, const QStringList &nameFilters)
{
    takeColoursOf(parent, dialog);
    // Without filters the type line would stand empty: every name may be chosen.
    dialog.setNameFilters(nameFilters.isEmpty() ? QStringList{QStringLiteral("All Files (*)")} : nameFilters);
    QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() * 0.9 : QSize(900, 560);
    dialog.resize(dialog.sizeHint().expandedTo(QSize(900, 560)).boundedTo(room));
    fitColumns(dialog);
}

QString folderOf(const QString &path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}
// The informative text's "key  description" lines as a grid of labels in the box's
// place for that text: keys in one column, descriptions beside them, no row wrapped.
void showKeyColumns(QMessageBox &box)
{
    auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    auto *boxLayout = qobject_cast<QGridLayout *>(box.layout());
    if (!informative || !boxLayout)
        return;
    auto *table = new QWidget(&box);
    table->setObjectName(QStringLiteral("keyColumns"));
    auto *grid = new QGridLayout(table);
    grid->setContentsMargins(informative->contentsMargins());
    grid->setHorizontalSpacing(table->fontMetrics().averageCharWidth() * 3);
    grid->setVerticalSpacing(2);
    const QStringList lines = box.informativeText().split(QLatin1Char('\n'));
    for (int row = 0; row < lines.size(); ++row) {
        const QString &line = lines.at(row);
        const qsizetype gap = line.indexOf(QStringLiteral("  "));
        auto *key = new QLabel(gap < 0 ? QString() : line.left(gap), table);
        auto *description = new QLabel(gap < 0 ? line : line.sliced(gap).trimmed(), table);
        for (QLabel *label : {key, description}) {
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(false);
        }
        key->setObjectName(QStringLiteral("key"));
        description->setObjectName(QStringLiteral("description"));
        grid->addWidget(key, row, 0);
        grid->addWidget(description, row, 1);
    }
    grid->setColumnStretch(1, 1);
    // Where the text would have gone; the label stays, empty and hidden.
    int index = boxLayout->indexOf(informative);
    int row = 1, column = 1, rowSpan = 1, columnSpan = 1;
    if (index >= 0)
        boxLayout->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    informative->hide();
    boxLayout->addWidget(table, row, column, rowSpan, columnSpan);
}

} // namespace

QString withDefaultSuffix(const QString &path, const FilePanelRequest &request)
{
    const QString suffix = request.defaultSuffix;
    const QString name = QFileInfo(path).fileName();
    if (suffix.isEmpty() || name.isEmpty())
        return path;
    QStringList own = filterSuffixes(request.nameFilters);
    own << suffix << suffix.section(QLatin1Char('.'), -1);
    for (const QString &each : std::as_const(own)) {
        if (endsWithSuffix(name, each))
            return path;
    }
    // "notes.md" for "md.enc" is completed, not doubled to "notes.md.md.enc".
    const QStringList parts = suffix.split(QLatin1Char('.'));
    for (qsizetype lead = parts.size() - 1; lead > 0; --lead) {
        if (endsWithSuffix(name, parts.first(lead).join(QLatin1Char('.'))))
            return path + QLatin1Char('.') + parts.sliced(lead).join(QLatin1Char('.'));
    }
    // A leading dot names a hidden file, not an extension.
    const bool hasSuffix = name.lastIndexOf(QLatin1Char('.')) > 0 && !name.endsWith(QLatin1Char('.'));
    if (hasSuffix && request.keepsOtherSuffix)
        return path;
    // "notes." takes the extension without doubling the dot.
    return (path.endsWith(QLatin1Char('.')) ? path : path + QLatin1Char('.')) + suffix;
}

QString elidedForAlert(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    const qsizetype kept = qMax<qsizetype>(maxChars - 1, 0);
    qsizetype head = kept - kept / 2;
    qsizetype tail = text.size() - kept / 2;
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    if (tail < text.size() && text.at(tail).isLowSurrogate())
        ++tail;
    return text.left(head) + QChar(0x2026) + text.sliced(tail);
}

void roomForSentences(QMessageBox &box)
{
    auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!informative)
        return;
    // As wide as its longest line, up to about sixty characters; the text is elided
    // before it gets here, so measuring it is cheap.
    const QFontMetrics metrics = informative->fontMetrics();
    int widest = 0;
    for (const QString &line : box.informativeText().split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    informative->setMinimumWidth(qMin(widest, metrics.averageCharWidth() * 60));
}

namespace {

// Paths break only between their folders: the box is made as wide as the longest file
// or folder name of the paths, up to about a hundred characters, so that none is cut
// off at its edge.
void roomForNames(QMessageBox &box, const QString &paths)
{
    auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!informative)
        return;
    const QFontMetrics metrics = informative->fontMetrics();
    int widest = 0;
    static const QRegularExpression breaks(QStringLiteral("[\\s/]"));
    for (const QString &name : paths.split(breaks, Qt::SkipEmptyParts))
        widest = qMax(widest, metrics.horizontalAdvance(name + QLatin1Char('/')));
    informative->setMinimumWidth(qMax(informative->minimumWidth(), qMin(widest, metrics.averageCharWidth() * 100)));
}

} // namespace

QString elidedLinesForAlert(const QString &text, qsizetype maxCharsPerLine, qsizetype maxLines)
{
    QStringList lines;
    qsizetype start = 0;
    while (lines.size() < maxLines) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        lines << elidedForAlert(text.sliced(start, (end < 0 ? text.size() : end) - start), maxCharsPerLine);
        if (end < 0)
            return lines.join(QLatin1Char('\n'));
        start = end + 1;
    }
    if (!lines.isEmpty())
        lines.last() = QString(QChar(0x2026));
    return lines.join(QLatin1Char('\n'));
}

AlertButtonRole alertButtonRole(const QString &title)
{
    // "OK" beside an action ("Save As…", "OK") is the answer that does nothing more.
    for (const char *cancelling : {"Cancel", "Later", "Not Now", "OK"}) {
        if (title.compare(QLatin1String(cancelling), Qt::CaseInsensitive) == 0)
            return AlertButtonRole::Cancel;
    }
    if (title.startsWith(QLatin1String("Don")))
        return AlertButtonRole::Discard;
    return AlertButtonRole::Answer;
}

AlertPresenter::AlertPresenter()
    : m_lastDirectory(std::make_shared<QString>())
{
}

AlertPresenter::~AlertPresenter() = default;

QString AlertPresenter::startFolder() const
{
    // Never the working folder, which for a desktop launch is wherever that was.
    return m_lastDirectory->isEmpty() ? QDir::homePath() : *m_lastDirectory;
}

std::optional<QString> AlertPresenter::chooseSaveFile(const FilePanelRequest &request)
{
    FilePanelRequest filled = request;
    if (filled.directory.isEmpty())
        filled.directory = startFolder();
    const std::optional<QString> chosen = presentSaveFile(filled);
    if (!chosen || chosen->isEmpty())
        return chosen;
    const QString path = withDefaultSuffix(*chosen, filled);
    // The panel asked about replacing the name as typed; a file under the completed
    // name is asked about here, or it would be overwritten without a word.
    if (path != *chosen && QFileInfo::exists(path)) {
        AlertRequest replace;
        replace.messageText = QStringLiteral("\u201C%1\u201D already exists. Do you want to replace it?")
                                  .arg(QFileInfo(path).fileName());
        replace.informativeText = QStringLiteral("Replacing it will overwrite its current contents.");
        replace.buttons = {QStringLiteral("Replace"), QStringLiteral("Cancel")};
        replace.style = AlertRequest::Style::Warning;
        if (runModal(replace) != 0)
            return std::nullopt;
    }
    *m_lastDirectory = folderOf(path);
    return path;
}

void AlertPresenter::chooseOpenFiles(const FilePanelRequest &request,
                                     std::function<void(const QStringList &)> completion)
{
    FilePanelRequest filled = request;
    if (filled.directory.isEmpty())
        filled.directory = startFolder();
    presentOpenFiles(filled, [last = m_lastDirectory, completion = std::move(completion)](const QStringList &paths) {
        if (!paths.isEmpty() && !paths.constFirst().isEmpty())
            *last = folderOf(paths.constFirst());
        completion(paths);
    });
}

std::optional<QString> AlertPresenter::chooseFolder(const FolderPanelRequest &request)
{
    FolderPanelRequest filled = request;
    if (filled.directory.isEmpty())
        filled.directory = startFolder();
    std::optional<QString> chosen = presentChooseFolder(filled);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    *m_lastDirectory = *chosen;
    return chosen;
}

std::optional<QString> AlertPresenter::presentChooseFolder(const FolderPanelRequest &)
{
    return std::nullopt;
}

int AlertPresenter::chooseFromMenu(const ChoiceMenuRequest &)
{
    return -1;
}

AlertPresenter &AlertPresenter::shared()
{
    static WidgetAlertPresenter widgets;
    return installed ? *installed : widgets;
}

void AlertPresenter::setShared(AlertPresenter *presenter)
{
    installed = presenter;
}

int WidgetAlertPresenter::runModal(const AlertRequest &request)
{
    QWidget *parent = dialogParent();
    QMessageBox box(parent);
    takeColoursOf(parent, box);
    box.setWindowTitle(QStringLiteral("sorv.ane"));
    box.setText(elidedForAlert(request.messageText, maxAlertTextChars));
    // Line by line: a long list of short lines (the keyboard shortcuts) is shown whole,
    // a single long line loses its middle.
    QString informative = elidedLinesForAlert(request.informativeText, maxAlertTextChars, maxAlertLines);
    // One path a line, each elided on its own, so every one keeps its start and name.
    const QString paths = elidedLinesForAlert(request.accessoryText, maxAlertPathChars, maxAlertLines);
    if (!request.accessoryText.isEmpty())
        informative += QStringLiteral("\n\n") + paths;
    box.setInformativeText(informative);
    roomForSentences(box);
    roomForNames(box, paths);
    // Names and paths come from files and other programs: markup in them is text, never
    // a link or an image the box would load.
    box.setTextFormat(Qt::PlainText);
    for (QLabel *label : box.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    switch (request.icon) {
    case AlertRequest::Icon::ForStyle:
        switch (request.style) {
        case AlertRequest::Style::Critical: box.setIcon(QMessageBox::Critical); break;
        case AlertRequest::Style::Warning: box.setIcon(QMessageBox::Warning); break;
        case AlertRequest::Style::Informational: box.setIcon(QMessageBox::Information); break;
        }
        break;
    case AlertRequest::Icon::Application:
        box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
        break;
    case AlertRequest::Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    if (request.keyColumns)
        showKeyColumns(box);
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < request.buttons.size(); ++i) {
        const QString &title = request.buttons.at(i);
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        switch (alertButtonRole(title)) {
        case AlertButtonRole::Cancel: role = QMessageBox::RejectRole; break;
        case AlertButtonRole::Discard: role = QMessageBox::DestructiveRole; break;
        case AlertButtonRole::Answer: break;
        }
        QPushButton *button = box.addButton(title, role);
        if (i == 0)
            box.setDefaultButton(button);
        if (role == QMessageBox::RejectRole)
            box.setEscapeButton(button);
        buttons.append(button);
    }
    box.exec();
    return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

std::optional<QString> WidgetAlertPresenter::presentSaveFile(const FilePanelRequest &request)
{
    QWidget *parent = dialogParent();
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    fitFilePanel(dialog, parent, request.nameFilters);
    // So that the dialog's own replace question is about the name with its extension.
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.directory.isEmpty())
        dialog.setDirectory(request.directory);
    dialog.selectFile(request.suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void WidgetAlertPresenter::presentOpenFiles(const FilePanelRequest &request,
                                            std::function<void(const QStringList &)> completion)
{
    QWidget *parent = dialogParent();
    auto *dialog = new QFileDialog(parent, request.title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(request.multipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    fitFilePanel(*dialog, parent, request.nameFilters);
    if (!request.directory.isEmpty())
        dialog->setDirectory(request.directory);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion](int result) {
        completion(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
    });
    dialog->open();
}

std::optional<QString> WidgetAlertPresenter::presentChooseFolder(const FolderPanelRequest &request)
{
    // The desktop's own folder panels take no message, so Qt's panel sits in a dialog
    // under a line saying what the folder is for.
    QWidget *parent = dialogParent();
    QDialog dialog(parent);
    takeColoursOf(parent, dialog);
    dialog.setWindowTitle(request.title.isEmpty() ? QStringLiteral("sorv.ane") : request.title);
    auto *layout = new QVBoxLayout(&dialog);
    auto *message = new QLabel(request.message, &dialog);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    layout->addWidget(message);
    auto *panel = new QFileDialog(&dialog);
    panel->setWindowFlags(Qt::Widget);
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setFileMode(QFileDialog::Directory);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    if (!request.acceptLabel.isEmpty())
        panel->setLabelText(QFileDialog::Accept, request.acceptLabel);
    if (!request.directory.isEmpty())
        panel->setDirectory(request.directory);
    fitColumns(*panel);
    layout->addWidget(panel);
    QObject::connect(panel, &QFileDialog::accepted, &dialog, &QDialog::accept);
    QObject::connect(panel, &QFileDialog::rejected, &dialog, &QDialog::reject);
    dialog.resize(720, 480);
    if (dialog.exec() != QDialog::Accepted || panel->selectedFiles().isEmpty())
        return std::nullopt;
    return panel->selectedFiles().constFirst();
}

int WidgetAlertPresenter::chooseFromMenu(const ChoiceMenuRequest &request)
{
    QMenu menu(dialogParent());
    QList<QAction *> actions;
    for (const QString &item : request.items)
        actions.append(menu.addAction(item));
    const QPoint at = request.anchor.isEmpty() ? QCursor::pos() : request.anchor.bottomLeft();
    return static_cast<int>(actions.indexOf(menu.exec(at)));
}
