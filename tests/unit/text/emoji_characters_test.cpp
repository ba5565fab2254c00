// Emoji sequences found in text, checked against Unicode's own list of them (emoji-test.txt,
// as Debian's unicode-data installs it): each listed sequence is one character, and each one
// meant to show as a picture is one emoji run, whatever stands around it.

#include "libs/text/graphemes.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace nalvo::text {
namespace {

QString fromCodePoints(const QString& hex)
{
    QString out;
    for (const QString& token : hex.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const char32_t cp = char32_t(token.toUInt(nullptr, 16));
        out += QString::fromUcs4(&cp, 1);
    }
    return out;
}

TEST(EmojiCharacters, EverySequenceUnicodeListsIsOneCharacterAndOnePicture)
{
    QFile file(QStringLiteral("/usr/share/unicode/emoji/emoji-test.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "unicode-data is missing (scripts/setup installs it)";
    int pictures = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).section(QLatin1Char('#'), 0, 0);
        const QString points = line.section(QLatin1Char(';'), 0, 0).trimmed();
        const QString status = line.section(QLatin1Char(';'), 1, 1).trimmed();
        if (points.isEmpty() || status.isEmpty())
            continue;
        const QString seq = fromCodePoints(points);
        SCOPED_TRACE(points.toStdString() + " " + status.toStdString());
        EXPECT_EQ(characterCount(seq), 1);
        // A single code point listed as unqualified is a character whose default is text (☺
        // without U+FE0F); everything else asks for the picture.
        const bool picture = status != QLatin1String("unqualified") || seq.toUcs4().size() > 1;
        EXPECT_EQ(isEmojiCharacter(seq), picture);
        if (!picture)
            continue;
        ++pictures;
        // Text on both sides stays text; a lone skin tone (a component) joins the character
        // before it, so it is tried at the start.
        const QString before = characterCount(QStringLiteral("a") + seq) == 2 ? QStringLiteral("a") : QString();
        const std::vector<Span> runs = emojiRuns(before + seq + QStringLiteral("中b"));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].start, before.size());
        EXPECT_EQ(runs[0].length, seq.size());
    }
    EXPECT_GT(pictures, 4000);
}

TEST(EmojiCharacters, TextStaysText)
{
    for (const char* s : {"1", "#", "a\u0301", "中文", "\u00A9", "\u263A\uFE0E", "1\uFE0E", "\u2764\uFE0E", "ab cd"}) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(emojiRuns(QString::fromUtf8(s)).empty());
    }
    // Neighbours make one run; text between them splits it.
    const QString text = QStringLiteral("🏳️‍🌈1️⃣ x 🇨🇳");
    const std::vector<Span> runs = emojiRuns(text);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(text.mid(runs[0].start, runs[0].length), QStringLiteral("🏳️‍🌈1️⃣"));
    EXPECT_EQ(text.mid(runs[1].start, runs[1].length), QStringLiteral("🇨🇳"));
}

} // namespace
} // namespace nalvo::text
