#pragma once

// Small pieces the contacts screens share: their colours, the retry view, the compact empty
// hint, the page header, buttons, and the painted avatar of list rows.

#include "core/theme/theme.h"
#include "widgets/dialog_host.h"

#include <QCoro/QCoroTask>

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPainter;

namespace nalvo {

struct ContactsColors {
    QColor brand;      // primary buttons, the new-friends icon, a hovered account number
    QColor softBrand;  // behind an active entry, a selected friend, a hovered account number
    QColor badge;      // the pending count
    QColor danger;     // destructive menu items and confirmation buttons

    static ContactsColors of(const QWidget* widget);
};

// A centred grey error sign, the message and a "重试" button.
class RetryView final : public QWidget {
    Q_OBJECT
public:
    explicit RetryView(QWidget* parent = nullptr);
    void setMessage(const QString& message);
    QLabel* messageLabel() const { return message_; }
    QPushButton* retryButton() const { return retry_; }

signals:
    void retry();

private:
    QLabel* message_;
    QPushButton* retry_;
};

// The compact empty-state block with only a title.
QWidget* makeEmptyHint(const QString& text, QWidget* parent = nullptr);

// A 60-pixel bar with a title on the left and a divider below; extra widgets go on the right.
class PageHeader final : public QWidget {
    Q_OBJECT
public:
    explicit PageHeader(const QString& title, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    void addTrailing(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
};

// Buttons in the contacts look: filled in a colour with white text, or outlined.
QPushButton* makeFilledButton(const QString& text, const QColor& color, QWidget* parent = nullptr);
QPushButton* makeOutlinedButton(const QString& text, const QColor& color, QWidget* parent = nullptr);
// A borderless text button (the "取消" of confirmations), tinted faintly under the pointer.
QPushButton* makeTextButton(const QString& text, const QColor& color, QWidget* parent = nullptr);
// The filled, borderless, rounded look of a dialog's text fields, 40 pixels high.
void styleDialogField(QLineEdit* field);
// The search field atop the messages, contacts and groups panes: filled, borderless, rounded,
// 34 pixels high, in a 60-pixel bar.
void stylePaneSearchField(QLineEdit* field);
inline constexpr int kPaneSearchBarHeight = 60;

class ImageLoader;
class ProviderContainer;

// The network pictures of one painted list's avatars: asked for while painting, loaded once
// per address and size through the shared image loader, and the view repainted when one
// arrives. A failed address is not asked for again.
class RowAvatarImages final : public QObject {
public:
    RowAvatarImages(ProviderContainer& providers, QWidget* view);
    // The picture when it is loaded; otherwise starts its load and gives none.
    std::optional<QImage> image(const std::optional<QString>& url, int edgePixels);

private:
    QCoro::Task<> fetch(QString url, QString key, int edgePixels);

    std::shared_ptr<ImageLoader> loader_;
    QPointer<QWidget> view_;
    QSet<QString> asked_;
};

// The avatar of a painted list row: the app logo for an official account, else the picture
// when there is one, else the letter on the name's colour.
void paintRowAvatar(QPainter& painter, const QRectF& box, const QString& name, bool official, qreal dpr,
                    const std::optional<QImage>& picture = std::nullopt);

// The confirmation of a contacts action: a title, a text (plain), a grey "取消" that answers
// no and the confirming button (red when destructive) that answers yes.
class ConfirmPanel final : public DialogPanel {
    Q_OBJECT
public:
    ConfirmPanel(const QString& title, const QString& text, const QString& confirm, bool destructive,
                 QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QLabel* textLabel() const { return text_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }

private:
    QLabel* title_;
    QLabel* text_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

// Shows the confirmation over context's window (25 % barrier); dismissing it counts as no.
QCoro::Task<bool> askToConfirm(QWidget* context, QString title, QString text, QString confirm, bool destructive);

// A display text cut with an ellipsis to width.
QString elided(const QFont& font, const QString& text, int width);

} // namespace nalvo
