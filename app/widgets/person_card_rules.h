#pragma once

// The rows of a person's card: the chat's profile card and the contacts tab's card both show
// these, each its own selection and wording of them.

#include "data/models/friend.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace nalvo {

enum class PersonCard {
    chatProfile, // the chat's card: IP属地, 最近在线, 备注 (to tap), 签名
    contacts, // the contacts tab's card: 备注, 昵称, 描述, IP属地, 最近在线
};

enum class PersonCardField { remark, nickname, signature, city, lastSeen };

struct PersonCardRow {
    PersonCardField field;
    QString label;
    // The trimmed value, or the row's placeholder when that is blank.
    QString value;
    bool placeholder = false;

    bool operator==(const PersonCardRow&) const = default;
};

// The card's rows in the order it shows them. A hidden city reads "未知" whatever the record
// holds; presence is read against now.
std::vector<PersonCardRow> personCardRows(const Friend& person, PersonCard card, const QDateTime& now);

} // namespace nalvo
