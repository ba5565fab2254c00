/*
 * Turns a friend record into the labelled rows of a card. The city and presence rows are built
 * before the switch because both cards use them; the switch picks the order, labels and
 * placeholders.
 */
#include "widgets/person_card_rules.h"

#include "core/utils/time_format.h"

namespace nalvo {

namespace {

PersonCardRow row(PersonCardField field, const char* label, const std::optional<QString>& value,
                  const char* placeholder)
{
    // A missing value and one of only spaces both end up empty here and give the placeholder; " Li
    // " gives "Li" with the flag clear.
    const QString v = value.value_or(QString()).trimmed();
    if (v.isEmpty())
        return {field, QString::fromUtf8(label), QString::fromUtf8(placeholder), true};
    return {field, QString::fromUtf8(label), v, false};
}

} // namespace

std::vector<PersonCardRow> personCardRows(const Friend& person, PersonCard card, const QDateTime& now)
{
    // A hidden city goes in as a real value, so its row has the placeholder flag clear, unlike a
    // blank one.
    const QString city = person.hideIp ? QStringLiteral("未知") : presenceCityLabel(person.ipCity);
    const PersonCardRow cityRow = row(PersonCardField::city, "IP属地", city, "未知");
    const PersonCardRow seenRow = row(PersonCardField::lastSeen, "最近在线",
                                      presenceStatusLabel(person.lastActiveAt, person.isOnline, now), "未知");
    switch (card) {
    case PersonCard::chatProfile:
        return {cityRow, seenRow, row(PersonCardField::remark, "备注", person.remark, "点击添加备注"),
                row(PersonCardField::signature, "签名", person.signature, "暂无签名")};
    case PersonCard::contacts:
        return {row(PersonCardField::remark, "备注", person.remark, "未设置"),
                row(PersonCardField::nickname, "昵称", person.nickname, "—"),
                row(PersonCardField::signature, "描述", person.signature, "未填写"), cityRow, seenRow};
    }
    return {};
}

} // namespace nalvo
