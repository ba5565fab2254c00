// Length limits counted in characters as a person sees them: the edit rule on its own, then
// the limited fields of the dialogs, typed into one character at a time and pasted into.

#include "features/chat/actions/re_add_friend.h"
#include "features/chat/panels/chat_panels.h"
#include "ui/chatpanels/panels_access.h"
#include "features/contacts/add_friend_dialog.h"
#include "ui/contacts/contacts_access.h"
#include "libs/reactive/provider_container.h"
#include "widgets/character_limit.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace nalvo {
namespace {

const QString kGrin = QStringLiteral("😀"); // two UTF-16 units
const QString kFamily = QStringLiteral("👨\u200D👩\u200D👧"); // one character of eight units
const QString kAccented = QStringLiteral("e\u0301"); // a letter and its mark

QString times(const QString& s, int n)
{
    return s.repeated(n);
}

TEST(CharacterLimit, CountsAndCutsWholeCharacters)
{
    EXPECT_EQ(characterCount(times(kGrin, 60)), 60);
    EXPECT_EQ(characterCount(kFamily + kAccented + QStringLiteral("a")), 3);
    EXPECT_EQ(firstCharacters(kGrin + kFamily + QStringLiteral("ab"), 2), kGrin + kFamily);
    EXPECT_EQ(firstCharacters(QStringLiteral("ab"), 5), QStringLiteral("ab"));

    struct Case {
        const char* what;
        QString before, after;
        int limit;
        std::optional<QString> text; // none: the edit fits as it is
        int caret = 0;
    };
    const QString a59 = times(QStringLiteral("a"), 59);
    const std::vector<Case> cases = {
        {"emoji up to the limit fit", times(kGrin, 59), times(kGrin, 60), 60, std::nullopt},
        {"an emoji pasted into the last place fits", a59, a59 + kGrin, 60, std::nullopt},
        {"one more emoji is refused whole", times(kGrin, 60), times(kGrin, 61), 60, times(kGrin, 60), 120},
        {"a paste is cut to what fits", a59, a59 + kGrin + kGrin, 60, a59 + kGrin, 61},
        {"a joined emoji is one character", a59, a59 + kFamily + QStringLiteral("x"), 60, a59 + kFamily, 59 + 8},
        {"a mark stays with its letter", QStringLiteral("abc"), QStringLiteral("abc") + kAccented + kAccented, 4,
         QStringLiteral("abc") + kAccented, 5},
        {"input in the middle keeps the tail", QStringLiteral("abcd"), QStringLiteral("abXYZcd"), 5,
         QStringLiteral("abXcd"), 3},
        {"a replaced selection makes room", QStringLiteral("abcde"), QStringLiteral("aXYZWVe"), 5,
         QStringLiteral("aXYZe"), 4},
        {"a text set whole is cut at its end", QString(), times(kGrin, 25), 20, times(kGrin, 20), 40},
    };
    for (const Case& c : cases) {
        const auto edit = limitEdit(c.before, c.after, c.limit);
        if (!c.text) {
            EXPECT_FALSE(edit) << c.what;
            continue;
        }
        ASSERT_TRUE(edit) << c.what;
        EXPECT_EQ(edit->text, *c.text) << c.what;
        if (c.caret) {
            EXPECT_EQ(edit->caret, c.caret) << c.what;
        }
        EXPECT_LE(characterCount(edit->text), c.limit) << c.what;
    }
}

// Unicode's own test of character boundaries, as Debian's unicode-data installs it: every line
// is counted, cut after each of its characters, and held to each count.
TEST(CharacterLimit, AgreesWithUnicodeGraphemeBreakTest)
{
    QFile file(QStringLiteral("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "unicode-data is missing (scripts/setup installs it)";
    int lines = 0;
    int wrong = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        ++lines;
        // "÷ 0061 × 0301 ÷ 0062 ÷": the text and, in UTF-16 units, where each character ends.
        QString text;
        std::vector<qsizetype> ends;
        for (const QString& token : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (token == QStringLiteral("÷")) {
                if (!text.isEmpty())
                    ends.push_back(text.size());
            } else if (token != QStringLiteral("×")) {
                const char32_t cp = char32_t(token.toUInt(nullptr, 16));
                text += QString::fromUcs4(&cp, 1);
            }
        }
        const int count = int(ends.size());
        bool ok = characterCount(text) == count;
        for (int n = 1; ok && n <= count; ++n) {
            const QString head = text.left(ends[std::size_t(n - 1)]);
            ok = firstCharacters(text, n) == head;
            // A field held to n characters keeps exactly the first n when the text is set whole.
            const auto held = limitEdit(QString(), text, n);
            ok = ok && (n == count ? !held : held && held->text == head);
        }
        if (!ok) {
            ++wrong;
            ADD_FAILURE() << "GraphemeBreakTest: " << line.toStdString() << " counted " << characterCount(text)
                          << " for " << count;
        }
    }
    EXPECT_GT(lines, 600);
    EXPECT_EQ(wrong, 0);
}

TEST(CharacterLimit, NeverKeepsHalfASurrogatePair)
{
    // A spacing mark stays with its letter; the emoji after it is one character.
    const QString namah = QStringLiteral("नमः🙏");
    EXPECT_EQ(characterCount(namah), 3);
    const QString field = QStringLiteral("a").repeated(57) + namah;
    const auto held = limitEdit(QString(), field, 59);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->text, QStringLiteral("a").repeated(57) + QStringLiteral("नमः"));
    // Half a pair typed on its own never stands before the limit's cut.
    for (const QString& text : {namah, QStringLiteral("x🙏🙏"), QStringLiteral("🇨🇳🇨🇳"), kFamily + kGrin}) {
        for (int n = 0; n <= characterCount(text); ++n) {
            const QString kept = firstCharacters(text, n);
            EXPECT_FALSE(!kept.isEmpty() && kept.back().isHighSurrogate()) << text.toStdString() << " at " << n;
        }
    }
}

// One limited field of a real dialog: how to put text in (as a paste at the caret) and read it.
struct Field {
    const char* name;
    int limit;
    std::function<void(const QString&)> insert;
    std::function<QString()> text;
    std::function<QString()> counter; // empty when the field shows none
};

struct Fixture {
    ProviderContainer providers;
    QWidget window;
    std::vector<Field> fields;

    Fixture()
    {
        auto* reAdd = new ReAddFriendPanel(QString(), &window);
        QLineEdit* note = reAdd->noteField();
        fields.push_back(
            {"re-add note", 60, [note](const QString& s) { note->insert(s); }, [note] { return note->text(); }, {}});
        auto* request = new add_friend_detail::AddRequestDialog(providers, Friend{.id = QStringLiteral("u9")}, &window);
        for (auto [name, edit, count, limit] :
             {std::tuple{"request message", add_friend_detail::AddRequestDialogTestAccess::messageField(*request),
                         add_friend_detail::AddRequestDialogTestAccess::messageCounter(*request), 60},
              std::tuple{"request remark", add_friend_detail::AddRequestDialogTestAccess::remarkField(*request),
                         add_friend_detail::AddRequestDialogTestAccess::remarkCounter(*request), 20}}) {
            edit->clear();
            fields.push_back({name, limit, [edit](const QString& s) { edit->insert(s); },
                              [edit] { return edit->text(); }, [count] { return count->text(); }});
        }
        auto* report = new chat_panels_detail::ReportPanel(&window);
        QPlainTextEdit* detail = chat_panels_detail::ReportPanelTestAccess::detailField(*report);
        fields.push_back({"report detail",
                          200,
                          [detail](const QString& s) { detail->insertPlainText(s); },
                          [detail] { return detail->toPlainText(); },
                          {}});
    }
};

TEST(CharacterLimit, LimitedFieldsTakeWholeCharactersUpToTheirLimit)
{
    Fixture typed;
    for (const Field& f : typed.fields) {
        SCOPED_TRACE(f.name);
        // Typed one by one: every emoji up to the limit is taken, the next is refused.
        for (int i = 0; i <= f.limit; ++i)
            f.insert(kGrin);
        EXPECT_EQ(f.text(), times(kGrin, f.limit));
        if (f.counter) {
            EXPECT_EQ(f.counter(), QStringLiteral("%1/%1").arg(f.limit));
        }
    }
    Fixture pasted;
    for (const Field& f : pasted.fields) {
        SCOPED_TRACE(f.name);
        // One place left, a paste of two emoji and a letter: one whole emoji comes in.
        const QString start = times(QStringLiteral("a"), f.limit - 1);
        f.insert(start);
        f.insert(kFamily + kGrin + QStringLiteral("b"));
        EXPECT_EQ(f.text(), start + kFamily);
        f.insert(QStringLiteral("c"));
        EXPECT_EQ(f.text(), start + kFamily);
    }
}

} // namespace
} // namespace nalvo
