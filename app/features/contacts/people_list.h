#pragma once

// The painted person list of the new-friends and blocklist pages: avatar, a title, a grey
// subtitle, and on the right either buttons (hit-tested here, no widget per row), a grey
// status text or a busy mark. Rows are separated by dividers that start after the avatar
// column.

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace nalvo {
class LoadStateStack;
class ProviderContainer;
class RowAvatarImages;
class SpinClock;
} // namespace nalvo

namespace nalvo::contacts_detail {

struct PersonRowButton {
    QString text;
    bool filled = false;
    bool enabled = true; // a disabled button is drawn faded and does not click
};

struct PersonRow {
    QString key; // what the buttons act on (request id, user id)
    QString name; // title and the avatar's letter
    std::optional<QString> avatarUrl;
    QString subtitle; // none when empty
    qreal avatarRadius = 20;
    bool busy = false;
    int busySize = 20; // the turning mark's edge while busy
    QString status; // grey text instead of buttons when set
    std::vector<PersonRowButton> buttons; // left to right
};

class PersonListModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setRows(std::vector<PersonRow> rows);
    const std::vector<PersonRow>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<PersonRow> rows_;
};

// From the keyboard the list is one Tab stop: Up and Down pick the row, Left and Right the
// row's button (the first at first), Space or Enter presses it. To assistive tools each row
// is a list item whose actions are its buttons.
class PersonListView final : public QListView {
    Q_OBJECT
public:
    explicit PersonListView(QWidget* parent = nullptr);
    PersonListModel* personModel() const { return model_; }
    void setAvatarImages(RowAvatarImages* images) { images_ = images; }
    RowAvatarImages* avatarImages() const { return images_; }
    // Where the dividers between rows start (76 unless set).
    void setDividerIndent(int indent) { dividerIndent_ = indent; }
    int dividerIndent() const { return dividerIndent_; }
    // Turns the busy marks of the rows; each painted mark asks for the next frame.
    SpinClock* spinClock() const { return spin_; }
    // Where a row's button sits, in viewport coordinates (empty when it has none there).
    QRect buttonRect(int row, int button) const;
    void clickButton(int row, int button);
    // It shows the keyboard's ring (the view has the focus, the keyboard is in use).
    bool showsKeyboardButton(int row, int button) const;

signals:
    void buttonClicked(QString key, int button);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    friend struct PersonListViewTestAccess;

    // The button the keyboard is on in the current row (-1: the row has none).
    int currentButton() const;
    int buttonCount(int row) const;

    PersonListModel* model_;
    int button_ = 0; // the keyboard's button in the current row
    RowAvatarImages* images_ = nullptr;
    SpinClock* spin_;
    int dividerIndent_ = 76;
};

// The body of a person-list page: the load states (busy mark, retry view, the page's empty
// state) over a painted person list whose avatars load through the image loader.
struct PersonListBody {
    LoadStateStack* states;
    PersonListView* list;
};
PersonListBody makePersonListBody(ProviderContainer& providers, const QString& emptyTitle, const QString& emptySubtitle,
                                  QWidget* parent);

// Makes page a white column under a page header with the title; the caller adds the rest.
QVBoxLayout* pageColumn(QWidget* page, const QString& title);

} // namespace nalvo::contacts_detail
