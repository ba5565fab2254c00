/*
 * Holds text fields to a number of visible characters by cutting the newest input rather than the
 * end of the text. limitEdit does the work by comparing the text before and after an edit, so both
 * kinds of field must remember the last accepted text. A line edit does this in a validator, which
 * changes the text before it is shown; a plain text edit has no validator and is corrected after
 * its change signal.
 */
#include "widgets/character_limit.h"

#include "libs/text/graphemes.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QValidator>

#include <algorithm>
#include <memory>

namespace nalvo {

namespace {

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
        // Acceptable in every case, since the text has been cut to fit by now; Invalid would make
        // the field refuse the whole edit.
        return Acceptable;
    }

private:
    int limit_;
    mutable QString last_; // the text as last accepted: what an edit is measured against
};

} // namespace

int characterCount(QStringView text)
{
    return text::characterCount(text);
}

QString firstCharacters(const QString& text, int n)
{
    if (n <= 0)
        return QString();
    return text.left(text::firstCharactersEnd(text, n));
}

// With limit 5, "abcd" becoming "abXYZcd" gives head 2 and tail 2. The kept "abcd" leaves room for
// one character, so the result is "abXcd" with the caret at 3.
std::optional<LimitedEdit> limitEdit(const QString& before, const QString& after, int limit)
{
    if (characterCount(after) <= limit)
        return std::nullopt;
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < shorter && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    // Bounded by what head left over, so that the two ends never overlap: "aa" becoming "aaa" has
    // head 2 and tail 0.
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    // The new input, widened to whole characters of after.
    head = text::characterBoundaryAtOrBefore(after, head);
    const qsizetype end = std::max(head, text::characterBoundaryAtOrAfter(after, after.size() - tail));
    const QString kept = after.left(head) + after.mid(end);
    const QString input = firstCharacters(after.mid(head, end - head), std::max(0, limit - characterCount(kept)));
    LimitedEdit edit{after.left(head) + input + after.mid(end), int(head + input.size())};
    // Happens when the kept text alone is too long, as when before was already over the limit.
    if (characterCount(edit.text) > limit) {
        edit.text = firstCharacters(edit.text, limit);
        edit.caret = std::min(edit.caret, int(edit.text.size()));
    }
    return edit;
}

void limitCharacters(QLineEdit* field, int limit)
{
    field->setValidator(new CharacterLimitValidator(limit, field->text(), field));
    // Compared with an empty text, the whole content counts as new input, so the cut falls at its
    // end.
    if (auto cut = limitEdit(QString(), field->text(), limit))
        field->setText(cut->text);
}

void limitCharacters(QPlainTextEdit* field, int limit)
{
    auto last = std::make_shared<QString>(field->toPlainText());
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, limit, last] {
        const QString now = field->toPlainText();
        // The remembered text is updated before setPlainText, which emits textChanged again from
        // inside this handler; the nested call then finds a text that fits and stops there.
        if (auto cut = limitEdit(*last, now, limit)) {
            *last = cut->text;
            field->setPlainText(cut->text); // reports the cut text to the field's other listeners
            // setPlainText puts the cursor at the start, so it has to be moved back to the place
            // of the edit.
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
