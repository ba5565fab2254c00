/*
 * Draws friends as rows or as a grid of cells and reports which one the user wants toggled.
 * PickModel holds the rows and replaces them as a whole; PickDelegate reads them straight from the
 * model. A click, a key or an accessible action makes PickListView emit the row's id without
 * changing the check mark. The owner toggles its PickedIds and hands in new rows, which is what
 * moves the mark. The view carries the keyboard's row across that reset by its id.
 */
#include "features/groups/friend_picker.h"

#include "core/theme/theme.h"
#include "widgets/contacts_colors.h"
#include "widgets/row_avatars.h"
#include "widgets/avatar.h"
#include "widgets/accessibility.h"
#include "widgets/focus_ring.h"

#include <QKeyEvent>

#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

namespace nalvo::groups_detail {

namespace {

constexpr int kRowHeight = 52;
constexpr int kCellWidth = 56;
constexpr int kCellHeight = 70;
// Added to both cell sides for the grid step: 56 + 14 = 70 px across and 70 + 14 = 84 px down.
constexpr int kCellGap = 14;

// Indexes rows() by the row number without a bounds check, so it may only be used with indexes of
// the model it was given. Model, painter and delegate are all children of the view.
class PickDelegate final : public QStyledItemDelegate {
public:
    PickDelegate(const PickModel* model, AvatarPainter* avatars, PickStyle style, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), avatars_(avatars), style_(style)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        if (style_ == PickStyle::grid)
            return {kCellWidth, kCellHeight};
        return {option.rect.width(), kRowHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const PickRow& row = model_->rows()[std::size_t(index.row())];
        const Theme& t = Theme::of(option.widget);
        const QRect r = option.rect;
        const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (style_ == PickStyle::grid) {
            const QRectF box(r.left() + (r.width() - 44) / 2.0, r.top() + 2, 44, 44);
            avatars_->paint(*p, box, AvatarSpec{.url = row.avatarUrl, .name = row.name, .radius = 22, .userId = row.id},
                            dpr);
            const QFont small = themeFont(Theme::fontSmall - 1);
            p->setFont(small);
            p->setPen(t.text);
            p->drawText(QRect(r.left(), r.top() + 50, r.width(), 16), Qt::AlignCenter,
                        elided(small, row.name, r.width()));
            // This branch leaves early and so has to undo the save() itself.
            p->restore();
            return;
        }
        if (option.state & QStyle::State_MouseOver)
            p->fillRect(r, t.surfaceAlt);
        paintCheckDot(*p, QRectF(r.left() + 16, r.top() + (r.height() - 20) / 2.0, 20, 20), row.checked, option.widget);
        const QRectF avatar(r.left() + 48, r.top() + (r.height() - 36) / 2.0, 36, 36);
        avatars_->paint(*p, avatar, AvatarSpec{.url = row.avatarUrl, .name = row.name, .radius = 18, .userId = row.id},
                        dpr);
        // From the row's left edge the dot covers 16 to 36, the avatar 48 to 84, and the name
        // starts at 96.
        const int left = r.left() + 48 + 36 + 12;
        const QFont font = themeFont(Theme::fontBody);
        p->setFont(font);
        p->setPen(t.text);
        // The drawing width and the eliding width have to agree, or the name would be clipped.
        // QRect::right() is one less than left plus width: a 300 px row at 0 leaves 299 - 12 - 96
        // = 191 px.
        p->drawText(QRect(left, r.top(), r.right() - 12 - left, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    elided(font, row.name, r.right() - 12 - left));
        p->restore();
    }

private:
    const PickModel* model_;
    AvatarPainter* avatars_;
    PickStyle style_;
};

} // namespace

// Keeps order and set holding the same ids, so change them only through here. A friend picked
// again goes to the end: toggling a, b, a, a leaves the order b, a.
void PickedIds::toggle(const QString& id)
{
    if (set.remove(id)) {
        order.erase(std::remove(order.begin(), order.end(), id), order.end());
    } else {
        set.insert(id);
        order.push_back(id);
    }
}

// The reset invalidates indexes and references into the old rows. Listeners to modelAboutToBeReset
// still see the old rows, on which PickListView relies.
void PickModel::setRows(std::vector<PickRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// The delegate does not use this; it gives the names to screen readers and to the view's
// type-to-find.
QVariant PickModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return rows_[std::size_t(index.row())].name;
    return {};
}

void paintCheckDot(QPainter& p, const QRectF& box, bool checked, const QWidget* widget)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(ContactsColors::of(widget).brand);
        p.drawEllipse(box);
        QPainterPath tick;
        // The tick is laid out on a 20-unit square and scaled, so a 10 px box gives s = 0.5 and a
        // tick of half the size and stroke.
        const qreal s = box.width() / 20.0;
        tick.moveTo(box.left() + 5.5 * s, box.top() + 10.5 * s);
        tick.lineTo(box.left() + 8.5 * s, box.top() + 13.5 * s);
        tick.lineTo(box.left() + 14.5 * s, box.top() + 7 * s);
        p.setPen(QPen(Qt::white, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else {
        p.setPen(QPen(Theme::of(widget).neutral, 1.5));
        p.setBrush(Qt::NoBrush);
        // Half of the 1.5 px pen, which keeps the whole stroke inside the box.
        p.drawEllipse(box.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    p.restore();
}

PickListView::PickListView(ProviderContainer& providers, PickStyle style, QWidget* parent)
    : QListView(parent), model_(new PickModel(this))
{
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    // Has to come before the modelReset connection below. Slots run in the order they were
    // connected, and the view's own reset handling clears the current index, so it must run before
    // ours sets it again.
    setModel(model_);
    avatars_ = new AvatarPainter(
        providers, [this] { viewport()->update(); }, this);
    setItemDelegate(new PickDelegate(model_, avatars_, style, this));
    if (style == PickStyle::grid) {
        setViewMode(QListView::IconMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        setResizeMode(QListView::Adjust);
        setMovement(QListView::Static);
        setGridSize(QSize(kCellWidth + kCellGap, kCellHeight + kCellGap));
        // The picked members are read, not pressed: they are taken out on the left.
        setFocusPolicy(Qt::NoFocus);
        setRowActions(this, RowActions{});
    } else {
        // The signal takes its id by value. The owner usually answers by replacing the rows, which
        // would leave a reference into them dangling.
        connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
            if (index.isValid())
                emit toggled(model_->rows()[std::size_t(index.row())].id);
        });
        // The pointer is good only until the next setRows(); an index that is invalid or out of
        // range gives null.
        auto rowOf = [this](const QModelIndex& index) -> const PickRow* {
            return index.isValid() && index.row() < model_->rowCount() ? &model_->rows()[std::size_t(index.row())]
                                                                       : nullptr;
        };
        setRowActions(this,
                      RowActions{.press =
                                     [this, rowOf](const QModelIndex& index) {
                                         if (const PickRow* row = rowOf(index))
                                             emit toggled(row->id);
                                     },
                                 .checked =
                                     [rowOf](const QModelIndex& index) {
                                         const PickRow* row = rowOf(index);
                                         return row && row->checked;
                                     }});
        addCurrentRowRing(this, 0, 2);
        connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
            const QModelIndex current = currentIndex();
            keptCurrent_ = current.isValid() && current.row() < model_->rowCount()
                ? model_->rows()[std::size_t(current.row())].id
                : QString();
        });
        // With the keyboard on Bob in row 1, a search that leaves only Bob makes row 0 current. If
        // his row is gone, no row is made current, and the id is forgotten so that a later reset
        // does not bring it back.
        connect(model_, &QAbstractItemModel::modelReset, this, [this] {
            if (keptCurrent_.isEmpty())
                return;
            for (int i = 0; i < model_->rowCount(); ++i)
                if (model_->rows()[std::size_t(i)].id == keptCurrent_) {
                    setCurrentIndex(model_->index(i));
                    break;
                }
            keptCurrent_.clear();
        });
    }
}

void PickListView::keyPressEvent(QKeyEvent* event)
{
    const bool press = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (press && viewMode() == QListView::ListMode && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        const QModelIndex current = currentIndex();
        if (current.isValid()) {
            // Holding the key down toggles once. Repeats are still accepted, so they do not travel
            // on to the dialog.
            if (!event->isAutoRepeat())
                emit toggled(model_->rows()[std::size_t(current.row())].id);
            event->accept();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

// An id that is not among the rows does nothing.
void PickListView::clickId(const QString& id)
{
    for (const auto& r : model_->rows())
        if (r.id == id) {
            emit toggled(id);
            // Leave at once: the slot may have replaced the rows this loop walks over.
            return;
        }
}

} // namespace nalvo::groups_detail
