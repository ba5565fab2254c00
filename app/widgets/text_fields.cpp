#include "widgets/text_fields.h"

#include <QLineEdit>

namespace nalvo {

void styleDialogField(QLineEdit* field)
{
    field->setFixedHeight(40);
    field->setStyleSheet(QStringLiteral("QLineEdit{background:palette(alternate-base);color:palette(text);border:none;"
                                        "border-radius:12px;padding:0 12px;}"));
}

void stylePaneSearchField(QLineEdit* field)
{
    field->setFixedHeight(34);
    field->setStyleSheet(QStringLiteral("QLineEdit{background:palette(alternate-base);color:palette(text);border:none;"
                                        "border-radius:8px;padding:0 4px;}"));
}

} // namespace nalvo
