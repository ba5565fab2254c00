#pragma once

// The block empty lists and panes show: the logo, a title and an optional explanation,
// centred. compact is the smaller variant for narrow panes.

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace nalvo {

class NalvoEmptyState final : public QWidget {
    Q_OBJECT
public:
    NalvoEmptyState(const QString& title, std::optional<QString> subtitle = std::nullopt, bool compact = false,
                    QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    // Null without a subtitle.
    QLabel* subtitleLabel() const { return subtitle_; }

private:
    QLabel* title_;
    QLabel* subtitle_ = nullptr;
};

// The compact block with only a title.
QWidget* makeEmptyHint(const QString& text, QWidget* parent = nullptr);

} // namespace nalvo
