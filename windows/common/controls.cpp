#include "controls.h"
#include "application.h"
#include "twips.h"
#include "core/text/conversions.h"
#include "core/engine/engine.h"
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHash>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <algorithm>
#include <limits>
#include <numeric>
#include <mutex>

// The icons live in the window library, which is linked statically: its
// resources must be registered by hand.
static void RegisterIconResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace ui {

void LoadResources()
{
    static std::once_flag once;
    std::call_once(once, RegisterIconResources);
}

namespace {

// Cuts a text to at most room UTF-16 units without splitting a character
// that needs two of them (an emoji, say).
QString FitTo(QString text, int room)
{
    if (room <= 0)
        return {};
    if (text.size() > room) {
        text.truncate(room);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

// Focus that leaves only because the window lost the activation or a popup
// opened, and comes back the same way, is no new GotFocus.
const char *const KeptFocusProperty = "kqKeptFocus";

void NoteFocusOut(QWidget *control, const QFocusEvent *event)
{
    const bool kept = event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
    control->setProperty(KeptFocusProperty, kept);
}

bool IsGotFocus(const QWidget *control, const QFocusEvent *event)
{
    const bool returning = event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
    return !(returning && control->property(KeptFocusProperty).toBool());
}

// What a text box would insert for this key (the rule of Qt's own input
// controls): printable text not typed with Ctrl or Ctrl+Shift.
bool IsTypedText(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    if (c.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier || mods == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    return c.isPrint() || c.category() == QChar::Other_PrivateUse
           || (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate());
}

// Each character becomes its upper-case form in the current locale.
QString UpperCased(const QString &text)
{
    const QLocale locale;
    QString result = text;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        if (c.isSurrogate())
            continue;
        // A letter whose upper-case form is not a single letter (ß) stays.
        const QString upper = locale.toUpper(QString(c));
        if (upper.size() == 1 && !upper.at(0).isSurrogate())
            result[i] = upper.at(0);
    }
    return result;
}

// The same key with other text.
QKeyEvent WithText(const QKeyEvent *event, const QString &text)
{
    return QKeyEvent(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                     event->nativeVirtualKey(), event->nativeModifiers(), text, event->isAutoRepeat(),
                     quint16(event->count()), event->device());
}

} // namespace

// ---------------------------------------------------------------- TextBox

TextBox::TextBox(QWidget *parent)
    : QLineEdit(parent)
{
    // Like the original boxes, no drop target: text arrives by typing or pasting.
    setAcceptDrops(false);
}

void TextBox::SetMaxLength(int characters)
{
    m_maxLength = qMax(0, characters);
}

int TextBox::Room() const
{
    if (m_maxLength <= 0)
        return std::numeric_limits<int>::max();
    return m_maxLength - int(text().size() - selectedText().size());
}

namespace {

// Alt with a key that types, which no control took as its access key: X11
// would type the letter; the boxes type nothing, as on the program's first
// platform. AltGr comes without Alt (or with Ctrl) and still types.
bool IsUnownedAltKey(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    return (mods & Qt::AltModifier) && !(mods & (Qt::ControlModifier | Qt::MetaModifier)) && !event->text().isEmpty()
        && event->text().front().isPrint();
}

} // namespace

void TextBox::keyPressEvent(QKeyEvent *event)
{
    if (IsUnownedAltKey(event)) {
        event->ignore();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        if (!isReadOnly())
            insertFromPaste();
        event->accept();
        return;
    }
    if (!isReadOnly() && IsTypedText(event)) {
        QString typed = m_upperCase ? UpperCased(event->text()) : event->text();
        const int room = Room();
        if (room <= 0) {
            event->accept();
            return;
        }
        typed = FitTo(typed, room);
        if (typed != event->text()) {
            QKeyEvent changed = WithText(event, typed);
            QLineEdit::keyPressEvent(&changed);
            event->setAccepted(changed.isAccepted());
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TextBox::insertFromPaste(QClipboard::Mode mode)
{
    if (isReadOnly())
        return;
    const QString clip = QGuiApplication::clipboard()->text(mode);
    if (clip.isEmpty() && !hasSelectedText())
        return;
    insert(FitTo(clip, Room()));
}

void TextBox::focusInEvent(QFocusEvent *event)
{
    const bool gotFocus = IsGotFocus(this, event);
    const Qt::FocusReason reason = event->reason();
    if (!m_selectAllOnFocus
        && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)) {
        // Qt selects everything when tabbed into; a box without select-all
        // keeps its caret instead.
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QLineEdit::focusInEvent(&plain);
    } else {
        QLineEdit::focusInEvent(event);
    }
    if (m_selectAllOnFocus && gotFocus) {
        if (text().isEmpty())
            setCursorPosition(0);
        else
            setSelection(0, int(text().size()));
        // The click that brought the focus would put the caret under the mouse.
        m_focusClick = reason == Qt::MouseFocusReason;
    }
}

void TextBox::focusOutEvent(QFocusEvent *event)
{
    NoteFocusOut(this, event);
    m_focusClick = false;
    QLineEdit::focusOutEvent(event);
}

void TextBox::mousePressEvent(QMouseEvent *event)
{
    QLineEdit::mousePressEvent(event);
    if (m_focusClick && !text().isEmpty())
        setSelection(0, int(text().size()));
}

void TextBox::mouseMoveEvent(QMouseEvent *event)
{
    if (m_focusClick) {
        event->accept();
        return;
    }
    QLineEdit::mouseMoveEvent(event);
}

void TextBox::mouseReleaseEvent(QMouseEvent *event)
{
    m_focusClick = false;
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        if (!isReadOnly()) {
            deselect();
            insertFromPaste(QClipboard::Selection);
        }
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TextBox::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    // The menu's Paste goes through the same length limit as Ctrl+V.
    const QString pasteText = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction *action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste") || action->text().section('\t', 0, 0) == pasteText) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { insertFromPaste(); });
            break;
        }
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TextBox::inputMethodEvent(QInputMethodEvent *event)
{
    QString commit = event->commitString();
    if (commit.isEmpty() || isReadOnly()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    if (m_upperCase)
        commit = UpperCased(commit);
    commit = FitTo(commit, Room());
    QInputMethodEvent changed(event->preeditString(), event->attributes());
    changed.setCommitString(commit, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&changed);
    event->setAccepted(changed.isAccepted());
}

// ------------------------------------------------------- MultiLineTextBox

MultiLineTextBox::MultiLineTextBox(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setAcceptDrops(false);
}

void MultiLineTextBox::keyPressEvent(QKeyEvent *event)
{
    if (IsUnownedAltKey(event)) {
        event->ignore();
        return;
    }
    if (m_upperCase && !isReadOnly() && IsTypedText(event)) {
        const QString typed = UpperCased(event->text());
        if (typed != event->text()) {
            QKeyEvent changed = WithText(event, typed);
            QPlainTextEdit::keyPressEvent(&changed);
            event->setAccepted(changed.isAccepted());
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void MultiLineTextBox::inputMethodEvent(QInputMethodEvent *event)
{
    if (!m_upperCase || event->commitString().isEmpty()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent changed(event->preeditString(), event->attributes());
    changed.setCommitString(UpperCased(event->commitString()), event->replacementStart(),
                            event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&changed);
    event->setAccepted(changed.isAccepted());
}

// ---------------------------------------------------------- CommandButton

CommandButton::CommandButton(const QString &caption, QWidget *parent)
    : QPushButton(caption, parent)
{
    // No button is pressed by Enter from elsewhere in the window.
    setAutoDefault(false);
    setDefault(false);
}

bool CommandButton::event(QEvent *event)
{
    if (event->type() == QEvent::Shortcut && isEnabled()) {
        auto *shortcut = static_cast<QShortcutEvent *>(event);
        if (!shortcut->isAmbiguous()) {
            setFocus(Qt::ShortcutFocusReason);
            click();
            return true;
        }
    }
    return QPushButton::event(event);
}

void CommandButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Once per press: a held Enter does not repeat the command.
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

namespace {

// A button's press, its sunken look painted with the window's next update.
// The toolkit repaints a pressed button at once, and a repaint at once paints
// everything else the window has pending too (a list reloaded a moment ago),
// a second time when its update comes; the user sees the press as before,
// since the update runs before the mouse is released.
void PressWithoutRepaint(QWidget *button, const std::function<void()> &press)
{
    if (!button->updatesEnabled()) {
        press();
        return;
    }
    button->setUpdatesEnabled(false);
    press();
    button->setUpdatesEnabled(true); // schedules the update
}

} // namespace

void CommandButton::mousePressEvent(QMouseEvent *event)
{
    PressWithoutRepaint(this, [this, event] { QPushButton::mousePressEvent(event); });
}

void OptionButton::mousePressEvent(QMouseEvent *event)
{
    PressWithoutRepaint(this, [this, event] { QRadioButton::mousePressEvent(event); });
}

// ------------------------------------------------------------------ Label

Label::Label(const QString &caption, QWidget *parent)
    : QLabel(caption, parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(true);
    setAutoFillBackground(false);
}

void Label::SetAutoSize(bool on)
{
    m_autoSize = on;
    setWordWrap(!on);
    if (on)
        adjustSize();
}

void Label::SetCaption(const QString &caption)
{
    setText(caption);
    if (m_autoSize)
        adjustSize();
}

void Label::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QLabel::mousePressEvent(event);
}

void Label::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Click();
}

void Label::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (m_autoSize && event->type() == QEvent::FontChange)
        adjustSize();
}

// ------------------------------------------------------------------ Frame

Frame::Frame(const QString &caption, QWidget *parent)
    : QGroupBox(caption, parent)
{
}

void Frame::UpdateTabStop()
{
    const QList<QRadioButton *> options = findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly);
    if (options.isEmpty())
        return;
    QRadioButton *stop = nullptr;
    for (QRadioButton *option : options) {
        connect(option, &QAbstractButton::toggled, this, &Frame::UpdateTabStop, Qt::UniqueConnection);
        option->installEventFilter(this); // once: a second install replaces the first
        if (option->isChecked())
            stop = option;
    }
    if (!stop) {
        const QList<QRadioButton *> ordered = OptionsInTabOrder();
        if (!ordered.isEmpty())
            stop = ordered.first();
    }
    for (QRadioButton *option : options)
        option->setFocusPolicy(option == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

QList<QRadioButton *> Frame::OptionsInTabOrder() const
{
    const QList<QRadioButton *> options = findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly);
    QList<QRadioButton *> ordered;
    QWidget *top = window();
    for (QWidget *w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain())
        if (auto *option = qobject_cast<QRadioButton *>(w);
            option && options.contains(option) && !ordered.contains(option))
            ordered.append(option);
    return ordered;
}

bool Frame::eventFilter(QObject *watched, QEvent *event)
{
    auto *from = qobject_cast<QRadioButton *>(watched);
    if (!from || event->type() != QEvent::KeyPress || from->parentWidget() != this)
        return QGroupBox::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Right: step = from->isRightToLeft() ? -1 : 1; break;
    case Qt::Key_Left: step = from->isRightToLeft() ? 1 : -1; break;
    case Qt::Key_Down: step = 1; break;
    case Qt::Key_Up: step = -1; break;
    default: return false;
    }
    // Moving by arrows chooses, as in every desktop toolkit's option groups,
    // so that a keyboard alone can answer the group.
    const QList<QRadioButton *> ordered = OptionsInTabOrder();
    const qsizetype at = ordered.indexOf(from);
    if (at < 0)
        return false;
    for (qsizetype n = 1; n < ordered.size(); ++n) {
        QRadioButton *to = ordered[(at + step * n + n * ordered.size()) % ordered.size()];
        if (!to->isEnabled() || !to->isVisible())
            continue;
        to->setFocus(Qt::OtherFocusReason);
        if (!to->isChecked())
            to->click();
        break;
    }
    return true;
}

bool Frame::event(QEvent *event)
{
    const bool result = QGroupBox::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ChildPolished:
    case QEvent::ChildRemoved:
        UpdateTabStop();
        break;
    default:
        break;
    }
    return result;
}

// ------------------------------------------------------------- PictureBox

QPixmap RenderSvg(const QString &resource, const QSize &pixelSize)
{
    LoadResources();
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Every window draws its picture when it opens: each size is drawn once.
    const QString key = QStringLiteral("svg:%1:%2x%3@%4").arg(resource).arg(pixelSize.width()).arg(pixelSize.height()).arg(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = QPixmap(pixelSize * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixelSize)));
    painter.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap RenderSvg(const QString &resource, int pixelSize)
{
    LoadResources();
    QSize size(pixelSize, pixelSize);
    static QHash<QString, QSize> naturalSizes; // read once per picture
    auto known = naturalSizes.constFind(resource);
    if (known == naturalSizes.constEnd())
        known = naturalSizes.insert(resource, QSvgRenderer(resource).defaultSize());
    const QSize natural = *known;
    if (natural.isValid())
        size = natural.scaled(size, Qt::KeepAspectRatio);
    return RenderSvg(resource, size);
}

PictureBox::PictureBox(QWidget *parent)
    : QLabel(parent)
{
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PictureBox::SetPicture(const QString &resource, int pixelSize)
{
    const QPixmap picture = RenderSvg(resource, pixelSize);
    setPixmap(picture);
    resize(picture.deviceIndependentSize().toSize());
}

void PictureBox::SetPicture(const QString &resource, const QSize &pixelSize)
{
    setPixmap(RenderSvg(resource, pixelSize));
    resize(pixelSize);
}

void PictureBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QLabel::mousePressEvent(event);
}

void PictureBox::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Click();
}

// --------------------------------------------------------------- ListView

RecordsetRows::RecordsetRows(std::unique_ptr<engine::Recordset> rs, QVector<Cell> columns)
    : m_rs(std::move(rs)), m_columns(std::move(columns))
{
}

RecordsetRows::~RecordsetRows() = default;

int RecordsetRows::RowCount() const
{
    return m_rs ? m_rs->RecordCount() : 0;
}

QString RecordsetRows::Text(int row, int column) const
{
    return m_rs && column >= 0 && column < m_columns.size() ? m_columns[column](*m_rs, row) : QString();
}

RecordsetRows::Cell RecordsetRows::FieldText(int field)
{
    return [field](const engine::Recordset &rs, int row) { return text::CellText(rs.Value(row, field)); };
}

// The rows of a list: a shared source of rows (formatted when shown) and
// rows of text the program added or changed. Each shown row names one of
// them, so removing a row moves no text.
class ListModel : public QAbstractTableModel
{
public:
    ListModel(const QStringList &headers, QObject *parent) : QAbstractTableModel(parent), m_headers(headers) {}

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_shown.size()); }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_headers.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return Text(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return m_headers.value(section);
        return {};
    }

    QString Text(int row, int column) const
    {
        if (row < 0 || row >= m_shown.size() || column < 0)
            return {};
        const qint32 at = m_shown[row];
        return at >= 0 ? (m_source ? m_source->Text(at, column) : QString()) : m_own[-at - 1].value(column);
    }

    void Clear()
    {
        beginResetModel();
        m_source.reset();
        m_own.clear();
        m_shown.clear();
        endResetModel();
    }
    void SetSource(std::shared_ptr<const ListRows> rows)
    {
        beginResetModel();
        m_own.clear();
        m_shown.clear();
        m_source = std::move(rows);
        const int count = m_source ? m_source->RowCount() : 0;
        m_shown.resize(count);
        std::iota(m_shown.begin(), m_shown.end(), 0);
        endResetModel();
    }
    void Append(const QVector<QStringList> &rows)
    {
        if (rows.isEmpty())
            return;
        const int first = int(m_shown.size());
        beginInsertRows({}, first, first + int(rows.size()) - 1);
        m_shown.reserve(m_shown.size() + rows.size());
        for (const QStringList &row : rows) {
            m_own.append(row);
            m_shown.append(-qint32(m_own.size()));
        }
        endInsertRows();
    }
    void SetText(int row, int column, const QString &text)
    {
        if (row < 0 || row >= m_shown.size() || column < 0 || column >= m_headers.size())
            return;
        if (m_shown[row] >= 0) { // a row of the source becomes a row of its own
            QStringList texts;
            for (int c = 0; c < m_headers.size(); ++c)
                texts << Text(row, c);
            m_own.append(texts);
            m_shown[row] = -qint32(m_own.size());
        }
        QStringList &texts = m_own[-m_shown[row] - 1];
        while (texts.size() <= column)
            texts.append(QString());
        texts[column] = text;
        emit dataChanged(index(row, column), index(row, column));
    }
    void Remove(int row)
    {
        if (row < 0 || row >= m_shown.size())
            return;
        beginRemoveRows({}, row, row);
        if (m_shown[row] < 0)
            m_own[-m_shown[row] - 1] = QStringList();
        m_shown.remove(row);
        endRemoveRows();
    }

private:
    QStringList m_headers;
    std::shared_ptr<const ListRows> m_source;
    QVector<QStringList> m_own;
    QVector<qint32> m_shown;  // >= 0: a row of the source; < 0: -1 - the index in m_own
};

// Draws a cell of one line as the style would, with the painter's own
// elided text in place of the text layout the style builds for every cell:
// a list repaints its rows whenever its window is activated or its result
// reloaded. The current row's focus frame is drawn as the style draws it,
// and a text of several lines in a row of one line as the style cuts it.
// Anything else (more lines shown, an icon) goes to the style.
class ListCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        QStringList lines;
        if ((opt.features & ~QStyleOptionViewItem::HasDisplay) || !Lines(opt, lines)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        painter->save();
        painter->setClipRect(opt.rect);
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                    : QPalette::Text));
        painter->setFont(opt.font);
        const QRect textRect = TextRect(opt);
        const Qt::Alignment alignment = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
        const auto plain = [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x0300; };
        if (lines.isEmpty()
            && (opt.direction != Qt::LeftToRight || (alignment & ~Qt::AlignAbsolute) != (Qt::AlignLeft | Qt::AlignVCenter)
                || !std::all_of(opt.text.cbegin(), opt.text.cend(), plain))) {
            painter->drawText(textRect, int(alignment) | Qt::TextSingleLine, Elided(opt, opt.text, textRect.width()));
        } else {
            if (lines.isEmpty())
                lines << Elided(opt, opt.text, textRect.width());
            // The lines centred as a block, as the style's layout puts them.
            const QFontMetricsF metrics(opt.font);
            const qreal line = metrics.ascent() + metrics.descent();
            qreal top = textRect.top() + (textRect.height() - lines.size() * line) / 2;
            for (const QString &text : std::as_const(lines)) {
                painter->drawStaticText(QPointF(textRect.left(), top), Static(text));
                top += line;
            }
        }
        if (opt.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect frame;
            frame.QStyleOption::operator=(opt);
            frame.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &opt, widget);
            frame.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
            const QPalette::ColorGroup back = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
            frame.backgroundColor =
                opt.palette.color(back, opt.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, painter, widget);
        }
        painter->restore();
    }

private:
    // Makes the cell's text what the style would show of a text of several
    // lines: in a row one line high its first line and an ellipsis ("\r"
    // before a line feed kept, as the style keeps it); in a row that holds
    // them all, each line (in lines). False when the style must draw it: some
    // lines cut, breaks other than line feeds, letters other than Latin (the
    // style's layout places those a pixel apart).
    bool Lines(QStyleOptionViewItem &opt, QStringList &lines) const
    {
        QList<QStringView> parts;
        qsizetype start = 0;
        for (qsizetype i = 0; i < opt.text.size(); ++i) {
            const QChar c = opt.text.at(i);
            if (c == u'\n' || c == QChar::LineSeparator) {
                parts << QStringView(opt.text).mid(start, i - start);
                start = i + 1;
            } else if (c == QChar::ParagraphSeparator
                       || (c == u'\r' && (i + 1 == opt.text.size()
                                          || (opt.text.at(i + 1) != u'\n' && opt.text.at(i + 1) != QChar::LineSeparator)))) {
                return false;
            }
        }
        if (parts.isEmpty())
            return true;
        parts << QStringView(opt.text).mid(start);
        if (std::any_of(opt.text.cbegin(), opt.text.cend(),
                        [](QChar c) { return c.unicode() >= 0x0300 && c != QChar::LineSeparator; })
            || opt.direction != Qt::LeftToRight || opt.displayAlignment != (Qt::AlignLeft | Qt::AlignVCenter))
            return false;
        const QFontMetricsF metrics(opt.font);
        const qreal line = metrics.ascent() + metrics.descent();
        if (2 * line > opt.rect.height()) {
            const QStringView first = parts.constFirst();
            opt.text = (first.endsWith(u'\r') ? first.chopped(1) : first).toString() + QChar(0x2026);
            return true;
        }
        if (parts.size() * line > opt.rect.height())
            return false;
        const int width = TextRect(opt).width();
        for (QStringView part : std::as_const(parts)) {
            // The style's layout gives a carriage return no width.
            lines << (part.endsWith(u'\r') ? part.chopped(1) : part).toString();
            if (Elided(opt, lines.constLast(), width) != lines.constLast())
                return false;
        }
        return true;
    }

    static QRect TextRect(const QStyleOptionViewItem &opt)
    {
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        return opt.rect.adjusted(margin, 0, -margin, 0);
    }

    // A cell's text cut to its width, kept: the same cells are drawn again at
    // every repaint, and measuring them is most of a cell's cost.
    QString Elided(const QStyleOptionViewItem &opt, const QString &text, int width) const
    {
        if (opt.font != m_font || opt.textElideMode != m_mode) {
            m_elided.clear();
            m_static.clear();
            m_font = opt.font;
            m_mode = opt.textElideMode;
        }
        const auto key = qMakePair(text, width);
        const auto found = m_elided.constFind(key);
        if (found != m_elided.cend())
            return *found;
        if (m_elided.size() >= 4096)
            m_elided.clear();
        return *m_elided.insert(key, opt.fontMetrics.elidedText(text, opt.textElideMode, width));
    }

    // A text laid out once for drawing (the font is the cells' own, which
    // Elided watches).
    const QStaticText &Static(const QString &text) const
    {
        auto found = m_static.find(text);
        if (found == m_static.end()) {
            if (m_static.size() >= 4096)
                m_static.clear();
            QStaticText laidOut(text);
            laidOut.setTextFormat(Qt::PlainText);
            found = m_static.insert(text, laidOut);
        }
        return *found;
    }

    mutable QHash<QPair<QString, int>, QString> m_elided;
    mutable QHash<QString, QStaticText> m_static;
    mutable QFont m_font;
    mutable Qt::TextElideMode m_mode = Qt::ElideRight;
};

ListView::ListView(const QStringList &headers, const QVector<int> &widthsInTwips, QWidget *parent)
    : QTreeView(parent), m_model(new ListModel(headers, this))
{
    setModel(m_model);
    setItemDelegate(new ListCellDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setFont(MsSansSerif(9.75));
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    for (int i = 0; i < widthsInTwips.size() && i < headers.size(); ++i)
        setColumnWidth(i, Px(widthsInTwips[i]));
}

void ListView::Clear()
{
    m_model->Clear();
}

void ListView::AddRows(const QVector<QStringList> &rows)
{
    if (rows.isEmpty())
        return;
    const bool wasEmpty = Count() == 0;
    setUpdatesEnabled(false);
    m_model->Append(rows);
    SelectFirstIfNone(wasEmpty);
    setUpdatesEnabled(true);
}

void ListView::SetRows(std::shared_ptr<const ListRows> rows)
{
    m_model->SetSource(std::move(rows));
    SelectFirstIfNone(true);
}

void ListView::SelectFirstIfNone(bool wasEmpty)
{
    if (wasEmpty || SelectedRow() < 0)
        SelectRow(0);
}

int ListView::AddItem(const QString &text)
{
    const bool wasEmpty = Count() == 0;
    m_model->Append({QStringList{text}});
    // As with AddRows, the first row of a list is its selected row.
    if (wasEmpty)
        SelectRow(0);
    return Count() - 1;
}

void ListView::SetSubItem(int row, int subItem, const QString &text)
{
    if (subItem > 0)
        m_model->SetText(row, subItem, text);
}

int ListView::Count() const
{
    return m_model->rowCount();
}

int ListView::SelectedRow() const
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

QString ListView::ItemText(int row) const
{
    return m_model->Text(row, 0);
}

QString ListView::SubItem(int row, int subItem) const
{
    return subItem > 0 ? m_model->Text(row, subItem) : QString();
}

void ListView::RemoveRow(int row)
{
    const bool wasSelected = row == SelectedRow();
    m_model->Remove(row);
    // The selection does not move on to a neighbour: nothing is selected
    // until the user or the program selects a row.
    if (wasSelected)
        clearSelection();
}

void ListView::SelectRow(int row)
{
    if (row < 0 || row >= Count()) {
        clearSelection();
        return;
    }
    selectionModel()->setCurrentIndex(m_model->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int ListView::columnCount() const
{
    return m_model->columnCount();
}

QString ListView::HeaderText(int column) const
{
    return m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

QRect ListView::RowRect(int row) const
{
    if (row < 0 || row >= Count())
        return {};
    return visualRect(m_model->index(row, 0)).united(visualRect(m_model->index(row, columnCount() - 1)));
}

// ------------------------------------------------------ events and focus

namespace {

// The handlers installed on one control, run in the order of installing.
// Never swallows an event.
class Handlers : public QObject
{
public:
    using Handler = std::function<void(QEvent *)>;

    static Handlers *Of(QWidget *control)
    {
        static const QString name = QStringLiteral("kqHandlers");
        auto *handlers = control->findChild<Handlers *>(name, Qt::FindDirectChildrenOnly);
        if (!handlers) {
            handlers = new Handlers(control);
            handlers->setObjectName(name);
            control->installEventFilter(handlers);
        }
        return handlers;
    }

    void Add(Handler handler) { m_handlers.append(std::move(handler)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != parent())
            return false;
        if (event->type() == QEvent::FocusOut)
            NoteFocusOut(static_cast<QWidget *>(watched), static_cast<QFocusEvent *>(event));
        // A handler may add another one; those run too.
        for (qsizetype i = 0; i < m_handlers.size(); ++i) {
            const Handler handler = m_handlers.at(i);
            RunHandler([&] { handler(event); });
        }
        return false;
    }

private:
    explicit Handlers(QWidget *control) : QObject(control) {}
    QVector<Handler> m_handlers;
};

Qt::KeyboardModifiers Shift(const QKeyEvent *event)
{
    return event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

} // namespace

void OnKeyUp(QWidget *control, KeyHandler handler)
{
    Handlers::Of(control)->Add([handler = std::move(handler)](QEvent *event) {
        if (event->type() != QEvent::KeyRelease)
            return;
        auto *key = static_cast<QKeyEvent *>(event);
        // A held key repeats its press only: the key goes up once.
        if (!key->isAutoRepeat())
            handler(VirtualKeyCode(key), Shift(key));
    });
}

void OnKeyDown(QWidget *control, KeyHandler handler)
{
    Handlers::Of(control)->Add([handler = std::move(handler)](QEvent *event) {
        if (event->type() != QEvent::KeyPress)
            return;
        auto *key = static_cast<QKeyEvent *>(event);
        handler(VirtualKeyCode(key), Shift(key));
    });
}

void OnGotFocus(QWidget *control, std::function<void()> handler)
{
    QPointer<QWidget> watched(control);
    Handlers::Of(control)->Add([watched, handler = std::move(handler)](QEvent *event) {
        if (event->type() == QEvent::FocusIn && watched && IsGotFocus(watched, static_cast<QFocusEvent *>(event)))
            handler();
    });
}

void OnLostFocus(QWidget *control, std::function<void()> handler)
{
    Handlers::Of(control)->Add([handler = std::move(handler)](QEvent *event) {
        if (event->type() != QEvent::FocusOut)
            return;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            handler();
    });
}

int VirtualKeyCode(const QKeyEvent *event)
{
    const int key = event->key();
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return keypad ? 96 + (key - Qt::Key_0) : key;
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 112 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Clear: return 12;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Print: return 44;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Help: return 47;
    case Qt::Key_Meta: return 91;
    case Qt::Key_Menu: return 93;
    case Qt::Key_NumLock: return 144;
    case Qt::Key_ScrollLock: return 145;
    // Shifted digits and punctuation by their key on a US keyboard.
    case Qt::Key_ParenRight: return 48;
    case Qt::Key_Exclam: return 49;
    case Qt::Key_At: return 50;
    case Qt::Key_NumberSign: return 51;
    case Qt::Key_Dollar: return 52;
    case Qt::Key_Percent: return 53;
    case Qt::Key_AsciiCircum: return 54;
    case Qt::Key_Ampersand: return 55;
    case Qt::Key_Asterisk: return keypad ? 106 : 56;
    case Qt::Key_ParenLeft: return 57;
    case Qt::Key_Plus: return keypad ? 107 : 187;
    case Qt::Key_Minus: return keypad ? 109 : 189;
    case Qt::Key_Period: return keypad ? 110 : 190;
    case Qt::Key_Comma: return keypad ? 110 : 188;
    case Qt::Key_Slash: return keypad ? 111 : 191;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return 186;
    case Qt::Key_Equal: return 187;
    case Qt::Key_Less: return 188;
    case Qt::Key_Underscore: return 189;
    case Qt::Key_Greater: return 190;
    case Qt::Key_Question: return 191;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 222;
    default: return 0;
    }
}

bool SetFocus(QWidget *control)
{
    if (!control || !control->isEnabled() || !control->isVisibleTo(control->window()))
        return false;
    control->setFocus(Qt::OtherFocusReason);
    QWidget *window = control->window();
    if (window->isVisible() && !window->isActiveWindow())
        window->activateWindow();
    return true;
}

void DoEvents()
{
    QCoreApplication::processEvents();
}

} // namespace ui
