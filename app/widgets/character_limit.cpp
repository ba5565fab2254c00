#include "widgets/character_limit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QValidator>

#include <algorithm>
#include <memory>

namespace nalvo {

namespace {

// The character boundary at or before position (0 and text.size() are boundaries).
qsizetype boundaryAtOrBefore(const QString& text, qsizetype position)
{
    if (position <= 0 || position >= text.size())
        return std::clamp<qsizetype>(position, 0, text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    if (finder.isAtBoundary())
        return position;
    return std::max<qsizetype>(finder.toPreviousBoundary(), 0);
}

qsizetype boundaryAtOrAfter(const QString& text, qsizetype position)
{
    if (position <= 0 || position >= text.size())
        return std::clamp<qsizetype>(position, 0, text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    if (finder.isAtBoundary())
        return position;
    const qsizetype next = finder.toNextBoundary();
    return next < 0 ? text.size() : next;
}

// Keeps a line edit within its limit: the candidate text is cut in place, so the field never
// shows (or reports) more than the limit.
class CharacterLimitValidator final : public QValidator {
public:
    CharacterLimitValidator(int limit, QString current, QObject* parent)
        : QValidator(parent), limit_(limit), last_(std::move(current))
    {
    }

    State validate(QString& input, int& pos) const override
    {
        if (auto cut = limitEdit(last_, input, limit_)) {
            input = cut->text;
            pos = cut->caret;
        }
        last_ = input;
        return Acceptable;
    }

private:
    int limit_;
    mutable QString last_; // the text as last accepted: what an edit is measured against
};

} // namespace

int characterCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), int(text.size()));
    int count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

QString firstCharacters(const QString& text, int n)
{
    if (n <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

std::optional<LimitedEdit> limitEdit(const QString& before, const QString& after, int limit)
{
    if (characterCount(after) <= limit)
        return std::nullopt;
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < shorter && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    // The new input, widened to whole characters of after.
    head = boundaryAtOrBefore(after, head);
    const qsizetype end = std::max(head, boundaryAtOrAfter(after, after.size() - tail));
    const QString kept = after.left(head) + after.mid(end);
    const QString input = firstCharacters(after.mid(head, end - head), std::max(0, limit - characterCount(kept)));
    LimitedEdit edit{after.left(head) + input + after.mid(end), int(head + input.size())};
    if (characterCount(edit.text) > limit) {
        edit.text = firstCharacters(edit.text, limit);
        edit.caret = std::min(edit.caret, int(edit.text.size()));
    }
    return edit;
}

void limitCharacters(QLineEdit* field, int limit)
{
    field->setValidator(new CharacterLimitValidator(limit, field->text(), field));
    if (auto cut = limitEdit(QString(), field->text(), limit))
        field->setText(cut->text);
}

void limitCharacters(QPlainTextEdit* field, int limit)
{
    auto last = std::make_shared<QString>(field->toPlainText());
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, limit, last] {
        const QString now = field->toPlainText();
        if (auto cut = limitEdit(*last, now, limit)) {
            *last = cut->text;
            field->setPlainText(cut->text); // reports the cut text to the field's other listeners
            QTextCursor caret = field->textCursor();
            caret.setPosition(cut->caret);
            field->setTextCursor(caret);
            return;
        }
        *last = now;
    });
    if (auto cut = limitEdit(QString(), field->toPlainText(), limit))
        field->setPlainText(cut->text);
}

} // namespace nalvo
