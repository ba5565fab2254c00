#pragma once

// The painted friend lists of the create-group and invite dialogs: a check circle, the avatar
// and the display name per row, the whole row toggling; and the grid of picked members.

#include <QAbstractListModel>
#include <QListView>

class QKeyEvent;
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace nalvo {
class ProviderContainer;
class AvatarPainter;
} // namespace nalvo

namespace nalvo::groups_detail {

// The picked user ids in the order of picking, with a quick membership test.
struct PickedIds {
    std::vector<QString> order;
    QSet<QString> set;

    // Adds the id, or takes it out when it is there.
    void toggle(const QString& id);
    bool contains(const QString& id) const { return set.contains(id); }
    bool empty() const { return order.empty(); }
};

struct PickRow {
    QString id;
    QString name;
    std::optional<QString> avatarUrl;
    bool checked = false;
};

class PickModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setRows(std::vector<PickRow> rows);
    const std::vector<PickRow>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<PickRow> rows_;
};

// The 20-pixel check mark: filled with the accent and a white tick when on, a grey ring when off.
void paintCheckDot(QPainter& painter, const QRectF& box, bool checked, const QWidget* widget);

enum class PickStyle {
    list, // rows: check circle, avatar (radius 18), name; a click toggles
    grid, // 56-pixel cells: avatar (radius 22), the name below
};

class PickListView final : public QListView {
    Q_OBJECT
public:
    PickListView(ProviderContainer& providers, PickStyle style, QWidget* parent = nullptr);
    PickModel* pickModel() const { return model_; }
    // Toggles the row of this id as a click on it would.
    void clickId(const QString& id);

signals:
    void toggled(QString id);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The row the keyboard is on stays current when the rows are made anew (a toggle, a
    // search): by its id.
    QString keptCurrent_;

    PickModel* model_;
    AvatarPainter* avatars_;
};

} // namespace nalvo::groups_detail
