/*
 * Draws and drives a list of people whose rows end in a spinner, a status text or buttons. The
 * model holds plain row data, the delegate paints it, and the view turns mouse, keyboard and
 * accessibility actions into one buttonClicked signal carrying the row's key and the button's
 * position. Buttons are painted rather than real widgets, so painting and hit testing both rely on
 * buttonRects() for the geometry. The helpers at the end assemble the list with its loading and
 * empty states and the page frame around it.
 */
#include "features/contacts/people_list.h"

#include "core/theme/theme.h"
#include "widgets/accessibility.h"
#include "widgets/contacts_colors.h"
#include "widgets/focus_ring.h"
#include "widgets/page_header.h"
#include "widgets/load_state_stack.h"
#include "widgets/row_avatars.h"
#include "widgets/spinner.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace nalvo::contacts_detail {

namespace {

constexpr int kRowHeight = 68;
// Where the text starts. With an avatar radius of 22 the picture covers 20 to 64 from the row's
// left edge, which leaves a gap of 12.
constexpr int kIndent = 76;
constexpr int kButtonHeight = 30;
constexpr int kButtonGap = 8;

QFont buttonFont()
{
    return themeFont(Theme::fontSmall + 1);
}

int buttonWidth(const PersonRowButton& b)
{
    // Measured in the font the delegate paints with; the two must stay the same or texts outgrow
    // their buttons. The centred text gets 14 pixels on either side.
    return QFontMetrics(buttonFont()).horizontalAdvance(b.text) + 28;
}

// The buttons' rectangles of a row drawn in rect, right-aligned.
std::vector<QRect> buttonRects(const PersonRow& row, const QRect& rect)
{
    std::vector<QRect> out(row.buttons.size());
    int right = rect.right() - 16;
    // Runs from the last button to the first, since the right edge is the fixed one. The decrement
    // sits inside the condition so that the unsigned index stops at 0 without wrapping.
    for (std::size_t i = row.buttons.size(); i-- > 0;) {
        const int w = buttonWidth(row.buttons[i]);
        // QRect::right() is the last pixel inside, hence the + 1. In a row spanning 0 to 399, a
        // last button 60 wide covers 324 to 383, and the one before it ends at 315, leaving the
        // gap of 8.
        out[i] = QRect(right - w + 1, rect.top() + (rect.height() - kButtonHeight) / 2, w, kButtonHeight);
        right -= w + kButtonGap;
    }
    return out;
}

class PersonRowDelegate final : public QStyledItemDelegate {
public:
    explicit PersonRowDelegate(const PersonListModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), kRowHeight};
    }

    // Paints the right-hand part first and lets it move right inwards, so the name and subtitle
    // are elided to the width that remains.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const PersonRow& row = model_->rows()[std::size_t(index.row())];
        const Theme& t = Theme::of(option.widget);
        const ContactsColors c = ContactsColors::of(option.widget);
        const QRect r = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const qreal edge = 2 * row.avatarRadius;
        const QRectF avatar(r.left() + 20, r.top() + (r.height() - edge) / 2.0, edge, edge);
        const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
        // The cast gives null for any other widget; pictures, spinner angle, focus ring and
        // divider indent then each fall back to a plain default.
        const auto* view = qobject_cast<const PersonListView*>(option.widget);
        RowAvatarImages* images = view ? view->avatarImages() : nullptr;
        // Asked for in device pixels so it stays sharp on scaled screens: an edge of 44 at a ratio
        // of 1.5 requests 66.
        const auto picture = images ? images->image(row.avatarUrl, qCeil(edge * dpr)) : std::nullopt;
        paintRowAvatar(*p, avatar, row.name, false, dpr, picture);

        int right = r.right() - 16;
        // Busy wins over a status, and a status over buttons. buttonCount() and buttonRect() treat
        // rows in the first two cases as having no buttons, so the three have to change together.
        if (row.busy) {
            const int edge = row.busySize;
            const QRectF spin(right - edge + 1, r.top() + (r.height() - edge) / 2.0, edge, edge);
            SpinClock* clock = view ? view->spinClock() : nullptr;
            paintSpinner(*p, spin, c.brand, clock ? clock->angle() : 0.0);
            // The clock is pulsed from the painting itself, so a list without a visible busy row
            // does not pulse it.
            if (clock)
                clock->pulse();
            right -= edge + 8;
        } else if (!row.status.isEmpty()) {
            p->setFont(themeFont(Theme::fontSmall + 1));
            p->setPen(t.mutedText);
            const int w = QFontMetrics(p->font()).horizontalAdvance(row.status);
            // The box is one pixel wider than the measured text because QRect counts both edges;
            // it ends exactly at right.
            p->drawText(QRect(right - w, r.top(), w + 1, r.height()), Qt::AlignVCenter | Qt::AlignRight, row.status);
            right -= w + 12;
        } else {
            const auto rects = buttonRects(row, r);
            p->setFont(buttonFont());
            for (std::size_t i = 0; i < rects.size(); ++i) {
                // The inset of half a pixel centres the one-pixel outline on whole pixels, which
                // keeps it crisp under antialiasing.
                const QRectF b = QRectF(rects[i]).adjusted(0.5, 0.5, -0.5, -0.5);
                const QColor brand = row.buttons[i].enabled ? c.brand : c.brand.lighter(140);
                if (row.buttons[i].filled) {
                    p->setPen(Qt::NoPen);
                    p->setBrush(brand);
                    p->drawRoundedRect(b, 8, 8);
                    p->setPen(Qt::white);
                } else {
                    p->setPen(QPen(brand, 1));
                    p->setBrush(Qt::NoBrush);
                    p->drawRoundedRect(b, 8, 8);
                    p->setPen(brand);
                }
                p->drawText(rects[i], Qt::AlignCenter, row.buttons[i].text);
                if (view && view->showsKeyboardButton(index.row(), int(i)))
                    paintFocusRing(*p, view, QRectF(rects[i]).adjusted(-3, -3, 3, 3), 10);
            }
            // Index 0 is the leftmost button, so the text has to end before it. A row with no
            // buttons keeps the plain right margin.
            if (!rects.empty())
                right = rects.front().left() - 12;
        }

        const int left = r.left() + kIndent;
        const int width = right - left;
        const QFont nameFont = themeFont(Theme::fontBody);
        p->setPen(t.text);
        p->setFont(nameFont);
        if (row.subtitle.isEmpty()) {
            p->drawText(QRect(left, r.top(), width, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                        elided(nameFont, row.name, width));
        } else {
            // In a row 68 high the name takes 12 to 34 and the subtitle 36 to 54, which leaves
            // nearly equal space above and below.
            p->drawText(QRect(left, r.top() + 12, width, 22), Qt::AlignVCenter | Qt::AlignLeft,
                        elided(nameFont, row.name, width));
            const QFont small = themeFont(Theme::fontSmall);
            p->setFont(small);
            p->setPen(t.mutedText);
            p->drawText(QRect(left, r.top() + 36, width, 18), Qt::AlignVCenter | Qt::AlignLeft,
                        elided(small, row.subtitle, width));
        }
        // The divider lies on the row's own last pixel line and adds no height; the last row has
        // none.
        if (index.row() + 1 < model_->rowCount()) {
            const int indent = r.left() + (view ? view->dividerIndent() : kIndent);
            p->fillRect(QRect(indent, r.bottom(), r.right() - indent, 1), t.border);
        }
        p->restore();
    }

private:
    const PersonListModel* model_;
};

} // namespace

void PersonListModel::setRows(std::vector<PersonRow> rows)
{
    // Rows are replaced by a full model reset, so indexes and row references taken before this
    // call must not be used after it.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

QVariant PersonListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const PersonRow& row = rows_[std::size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return row.name;
    // What a sighted user reads beside the name, joined into one text: a busy row with the
    // subtitle "hi" gives "hi，处理中".
    if (role == Qt::AccessibleDescriptionRole) {
        QStringList parts;
        if (!row.subtitle.isEmpty())
            parts << row.subtitle;
        if (!row.status.isEmpty())
            parts << row.status;
        else if (row.busy)
            parts << QStringLiteral("处理中");
        return parts.join(QStringLiteral("，"));
    }
    return {};
}

PersonListView::PersonListView(QWidget* parent)
    : QListView(parent), model_(new PersonListModel(this)), spin_(new SpinClock(viewport()))
{
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setModel(model_);
    // The delegate looks rows up in this model by the view's row numbers, so a sorting or
    // filtering proxy between the two would make it paint the wrong rows.
    setItemDelegate(new PersonRowDelegate(model_, this));
    setFocusPolicy(Qt::StrongFocus);
    // The chosen button belongs to the current row, so moving to another row starts again at its
    // first button.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { button_ = 0; });
    // A row's buttons are its actions, by their texts.
    setRowActions(
        this,
        RowActions{
            .moreNames =
                [this](const QModelIndex& index) {
                    QStringList names;
                    // Disabled buttons are not offered as actions, and buttonCount() already gives
                    // 0 for busy rows and rows with a status.
                    for (int i = 0; i < buttonCount(index.row()); ++i)
                        if (model_->rows()[std::size_t(index.row())].buttons[std::size_t(i)].enabled)
                            names << model_->rows()[std::size_t(index.row())].buttons[std::size_t(i)].text;
                    return names;
                },
            .runMore =
                [this](const QModelIndex& index, const QString& name) {
                    // Actions come back by text, so the texts within a row should differ: with
                    // duplicates the first match is pressed.
                    for (int i = 0; i < buttonCount(index.row()); ++i)
                        if (model_->rows()[std::size_t(index.row())].buttons[std::size_t(i)].text == name) {
                            clickButton(index.row(), i);
                            return;
                        }
                },
            // The row the keyboard is on says which of its buttons Space would press.
            .describe =
                [this](const QModelIndex& index) {
                    QString text = index.data(Qt::AccessibleDescriptionRole).toString();
                    if (index.row() == currentIndex().row() && currentButton() >= 0) {
                        const QString button =
                            model_->rows()[std::size_t(index.row())].buttons[std::size_t(currentButton())].text;
                        text +=
                            (text.isEmpty() ? QString() : QStringLiteral("，")) + QStringLiteral("当前按钮：") + button;
                    }
                    return text;
                },
        });
}

int PersonListView::buttonCount(int row) const
{
    if (row < 0 || row >= model_->rowCount())
        return 0;
    const PersonRow& r = model_->rows()[std::size_t(row)];
    return r.busy || !r.status.isEmpty() ? 0 : int(r.buttons.size());
}

int PersonListView::currentButton() const
{
    const int count = buttonCount(currentIndex().row());
    // button_ may be left over from a row with more buttons, so it is clamped on reading: 1
    // becomes 0 when one button remains. The zero case is split off because std::clamp needs an
    // upper bound no lower than the lower one. Without a current row the row number is -1, which
    // also counts as no buttons.
    return count == 0 ? -1 : std::clamp(button_, 0, count - 1);
}

bool PersonListView::showsKeyboardButton(int row, int button) const
{
    return showsFocusRing(this) && currentIndex().isValid() && currentIndex().row() == row && currentButton() == button;
}

void PersonListView::keyPressEvent(QKeyEvent* event)
{
    // Enter on the numeric keypad carries the keypad modifier and would otherwise fail the test
    // for no modifiers.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const int row = currentIndex().row();
    const int count = buttonCount(row);
    if (mods == Qt::NoModifier && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        const int before = currentButton();
        // Stops at the ends instead of wrapping: on the second of two buttons, Right computes 2
        // and is clamped back to 1.
        if (count > 0)
            button_ = std::clamp(currentButton() + (event->key() == Qt::Key_Right ? 1 : -1), 0, count - 1);
        viewport()->update();
        // Screen readers are told only when the choice really moved, since the row's description
        // names the chosen button.
        if (currentButton() != before && QAccessible::isActive())
            if (QAccessibleInterface* rowAccess = QAccessible::queryAccessibleInterface(this)->child(row)) {
                QAccessibleEvent changed(rowAccess, QAccessible::DescriptionChanged);
                QAccessible::updateAccessibility(&changed);
            }
        event->accept();
        return;
    }
    const bool press = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (mods == Qt::NoModifier && press) {
        // Holding the key down presses once; the repeats are still swallowed below so that the
        // base class does not act on them.
        if (count > 0 && !event->isAutoRepeat())
            clickButton(row, currentButton());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void PersonListView::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    // Reached with the keyboard: the first row when none is current.
    if (!currentIndex().isValid() && model_->rowCount() > 0)
        setCurrentIndex(model_->index(0));
}

QRect PersonListView::buttonRect(int row, int button) const
{
    if (row < 0 || row >= model_->rowCount())
        return {};
    const PersonRow& r = model_->rows()[std::size_t(row)];
    // An empty rectangle means there is nothing to press, which lets callers use this as their
    // range check as well.
    if (r.busy || !r.status.isEmpty() || button < 0 || button >= int(r.buttons.size()))
        return {};
    return buttonRects(r, visualRect(model_->index(row)))[std::size_t(button)];
}

void PersonListView::clickButton(int row, int button)
{
    // Shared by the keyboard and the accessibility actions. The rectangle test comes first because
    // it also proves both indexes valid for the lookups after it, including the -1 that
    // currentButton() can give.
    if (!buttonRect(row, button).isEmpty() && model_->rows()[std::size_t(row)].buttons[std::size_t(button)].enabled)
        emit buttonClicked(model_->rows()[std::size_t(row)].key, button);
}

void PersonListView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid())
        return;
    const auto& row = model_->rows()[std::size_t(index.row())];
    // Walks all the row's buttons, but a busy row or one with a status yields empty rectangles,
    // which contain no point. A click between buttons or on the text emits nothing.
    for (int i = 0; i < int(row.buttons.size()); ++i)
        if (buttonRect(index.row(), i).contains(at)) {
            // A slot may replace the rows, as the new friends page does, which leaves row and its
            // key dangling. Nothing may read them after the emit, hence the immediate return.
            if (row.buttons[std::size_t(i)].enabled)
                emit buttonClicked(row.key, i);
            return;
        }
}

PersonListBody makePersonListBody(ProviderContainer& providers, const QString& emptyTitle, const QString& emptySubtitle,
                                  QWidget* parent)
{
    auto* states = new LoadStateStack(24, parent);
    states->addEmpty(emptyTitle, emptySubtitle, false);
    // The list is created under the stack and the picture loader under the list's viewport, so the
    // returned pointers are for use, not for deletion.
    auto* list = new PersonListView(states);
    list->setAvatarImages(new RowAvatarImages(providers, list->viewport()));
    states->setContent(list);
    return {states, list};
}

QVBoxLayout* pageColumn(QWidget* page, const QString& title)
{
    page->setBackgroundRole(QPalette::Base);
    // A plain child widget does not paint its background role unless this is switched on.
    page->setAutoFillBackground(true);
    // Constructing the layout with the page installs it there, so the page must not have a layout
    // yet. Callers add their own widgets below the header.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PageHeader(title, page));
    return column;
}

} // namespace nalvo::contacts_detail
