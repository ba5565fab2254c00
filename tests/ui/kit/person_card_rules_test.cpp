#include "widgets/person_card_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nalvo {
namespace {

// "label=value", a trailing "?" when the value is the row's placeholder.
std::vector<std::string> shown(const std::vector<PersonCardRow>& rows)
{
    std::vector<std::string> out;
    for (const PersonCardRow& r : rows)
        out.push_back(r.label.toStdString() + "=" + r.value.toStdString() + (r.placeholder ? "?" : ""));
    return out;
}

TEST(PersonCardRules, EachCardGetsItsRowsInItsOrder)
{
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    const Friend full{.id = "u2",
                      .nickname = QStringLiteral(" Bob "),
                      .signature = QStringLiteral("你好\n世界"),
                      .remark = QStringLiteral("老王"),
                      .ipCity = QStringLiteral(" 杭州 "),
                      .lastActiveAt = now.addSecs(-5 * 60)};
    const Friend blank{.id = "u3",
                       .nickname = QStringLiteral("  "),
                       .signature = QString(),
                       .remark = QStringLiteral(" "),
                       .ipCity = QStringLiteral("杭州"),
                       .isOnline = true,
                       .lastActiveAt = now.addDays(-3),
                       .hideIp = true};
    struct Case {
        const char* what;
        Friend person;
        PersonCard card;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"full, chat",
         full,
         PersonCard::chatProfile,
         {"IP属地=杭州", "最近在线=5分钟前", "备注=老王", "签名=你好\n世界"}},
        {"full, contacts",
         full,
         PersonCard::contacts,
         {"备注=老王", "昵称=Bob", "描述=你好\n世界", "IP属地=杭州", "最近在线=5分钟前"}},
        // Blank texts show the placeholders; a hidden city is unknown; online wins over a time.
        {"blank, chat",
         blank,
         PersonCard::chatProfile,
         {"IP属地=未知", "最近在线=在线", "备注=点击添加备注?", "签名=暂无签名?"}},
        {"blank, contacts",
         blank,
         PersonCard::contacts,
         {"备注=未设置?", "昵称=—?", "描述=未填写?", "IP属地=未知", "最近在线=在线"}},
        // Nothing known at all: the card of someone who is not a friend.
        {"none, chat",
         Friend{.id = "u9"},
         PersonCard::chatProfile,
         {"IP属地=未知", "最近在线=未知", "备注=点击添加备注?", "签名=暂无签名?"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(personCardRows(c.person, c.card, now)), c.rows) << c.what;

    // The rows name their fields, which is how a card finds the one it lays out apart.
    std::vector<PersonCardField> fields;
    for (const PersonCardRow& r : personCardRows(full, PersonCard::contacts, now))
        fields.push_back(r.field);
    EXPECT_EQ(
        fields,
        (std::vector<PersonCardField>{PersonCardField::remark, PersonCardField::nickname, PersonCardField::signature,
                                      PersonCardField::city, PersonCardField::lastSeen}));
}

} // namespace
} // namespace nalvo
