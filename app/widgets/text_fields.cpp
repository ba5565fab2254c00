/*
 * Sets the height and style sheet of line edits and lays a one-pixel edge over list panes. The
 * sheets name palette roles instead of fixed colours, and the edge asks for its theme at each
 * paint, so neither holds a colour of its own. The edge follows its pane through an event filter.
 */
#include "widgets/text_fields.h"

#include "core/theme/theme.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>

namespace nalvo {

void styleDialogField(QLineEdit* field)
{
    field->setFixedHeight(40);
    field->setStyleSheet(QStringLiteral("QLineEdit{background:palette(alternate-base);color:palette(text);border:none;"
                                        "border-radius:12px;padding:0 12px;}"));
}

void stylePaneSearchField(QLineEdit* field)
{
    field->setFixedHeight(34);
    field->setStyleSheet(QStringLiteral("QLineEdit{background:palette(alternate-base);color:palette(text);border:none;"
                                        "border-radius:8px;padding:0 4px;}"));
}

void styleSearchField(QLineEdit* field, int height)
{
    field->setFixedHeight(height);
    field->setStyleSheet(QStringLiteral("QLineEdit{background:palette(alternate-base);color:palette(text);border:none;"
                                        "border-radius:10px;padding:0 8px;}"));
}

namespace {

class PaneEdge final : public QWidget {
public:
    explicit PaneEdge(QWidget* pane) : QWidget(pane)
    {
        // Without this the edge would take the clicks meant for the pane's last pixel column.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        pane->installEventFilter(this);
        place();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A new child is stacked above its siblings and would cover the edge, so it is raised
        // again as well as moved on a resize.
        if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
            place();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Theme::of(this).border);
    }

private:
    void place()
    {
        const QWidget* pane = parentWidget();
        // A pane 300 pixels wide gets its edge at x = 299.
        setGeometry(pane->width() - 1, 0, 1, pane->height());
        raise();
    }
};

} // namespace

void addPaneEdge(QWidget* pane)
{
    // The pane owns the edge as its child and deletes it.
    new PaneEdge(pane);
}

} // namespace nalvo
