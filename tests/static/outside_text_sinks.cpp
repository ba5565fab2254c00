// Examples for scripts/check-outside-text (never compiled): every line marked "flagged" must be
// reported, and no other. tests/static/check_outside_text_test.py runs the check on this file.

#include "widgets/outside_text.h"

#include <QFileDialog>
#include <QGraphicsTextItem>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStaticText>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>

namespace example {

class Badge : public QLabel {
public:
    void show(const QString& name);
};

void Badge::show(const QString& name)
{
    setText(name); // flagged
    setText(QStringLiteral("徽章"));
}

QLabel* plainMade(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

struct Row {
    QLabel* title_ = nullptr;
    QLabel* plain_ = nullptr;
    QLabel* made_ = nullptr;
    QTextEdit* edit_ = nullptr;
    QTextBrowser* browser_ = nullptr;
    QTextDocument document_;
    QGraphicsTextItem* item_ = nullptr;
    QMessageBox* box_ = nullptr;

    void fill(QWidget* w, const QString& name, const QString& body, const QPoint& at, QAbstractItemModel* model);
};

void Row::fill(QWidget* w, const QString& name, const QString& body, const QPoint& at, QAbstractItemModel* model)
{
    // Tooltips and "what's this".
    w->setToolTip(name); // flagged
    w->setToolTip(nalvo::plainToolTip(name));
    w->setToolTip(QStringLiteral("打开"));
    w->setWhatsThis(body); // flagged
    QToolTip::showText(at, name, w); // flagged
    QToolTip::showText(at, nalvo::plainToolTip(name), w);
    model->setData(model->index(0, 0), name, Qt::ToolTipRole); // flagged
    model->setData(model->index(0, 0), nalvo::plainToolTip(name), Qt::ToolTipRole);

    // Window titles, directly, through a helper, and in the system's dialogs.
    w->setWindowTitle(name); // flagged
    w->setWindowTitle(QStringLiteral("设置"));
    w->setWindowTitle(QStringLiteral("与 ") + name + QStringLiteral(" 的聊天")); // flagged
    w->setWindowTitle(titleFor(name)); // flagged
    nalvo::setOutsideWindowTitle(w, name);
    QMessageBox::information(w, QStringLiteral("提示"), body); // flagged
    QMessageBox::warning(w, name, QStringLiteral("失败")); // flagged
    QMessageBox::information(w, QStringLiteral("提示"), QStringLiteral("已保存"));
    auto* box = new QMessageBox(QMessageBox::Warning, name, body, QMessageBox::Ok, w); // flagged
    (void)box;
    QInputDialog::getText(w, QStringLiteral("备注"), name); // flagged
    QFileDialog::getSaveFileName(w, name, QString()); // flagged
    QFileDialog::getSaveFileName(w, QStringLiteral("保存图片"), name);

    // Rich text taken on purpose.
    edit_->setHtml(body); // flagged
    document_.setHtml(body); // flagged
    item_->setHtml(body); // flagged
    edit_->insertHtml(body); // flagged
    browser_->setMarkdown(body); // flagged
    edit_->setHtml(QStringLiteral("<b>帮助</b>"));
    title_->setTextFormat(Qt::RichText); // flagged
    title_->setTextFormat(Qt::AutoText); // flagged
    title_->setTextFormat(Qt::MarkdownText); // flagged

    // Rich widgets given a value.
    title_->setText(name); // flagged
    edit_->setText(body); // flagged
    browser_->setText(body); // flagged
    box_->setText(body); // flagged
    qobject_cast<QLabel*>(w)->setText(name); // flagged
    title_->setText(QStringLiteral("标题"));
    title_->setText(name.isEmpty() ? QStringLiteral("无名") : QStringLiteral("有名"));
    title_->setText(QString::number(3) + QStringLiteral(" 条")); // own text
    title_->setText(QStringLiteral("已经选择了 ") + QString::number(3) + QStringLiteral(" 位联系人，")
                    + QString::number(4) + QStringLiteral(" 个群")); // own text
    title_->setText(QStringLiteral("已选 ") // flagged
                    + name);
    // own text (a waiver on the line before does not count)
    title_->setText(name); // flagged
    edit_->setPlainText(body);
    nalvo::setOutsideText(title_, name);
    plain_->setTextFormat(Qt::PlainText);
    plain_->setText(name);
    made_ = plainMade(w);
    made_->setText(name);
    auto* label = new QLabel(name, w); // flagged
    auto* literal = new QLabel(QStringLiteral("好友"), w);
    auto* parented = new QLabel(w);
    QLabel local(name, w); // flagged
    auto* edit = new QTextEdit(body, w); // flagged
    QStaticText text(name); // flagged
    QStaticText shown(name);
    shown.setTextFormat(Qt::PlainText);
    QStaticText made = QStaticText(name); // flagged
    (void)label, (void)literal, (void)parented, (void)edit;

    // Elision outside the helper.
    const QFontMetrics metrics(w->font());
    (void)metrics.elidedText(name, Qt::ElideRight, 100); // flagged
    (void)nalvo::elidedOneLine(metrics, name, 100);
}

} // namespace example
