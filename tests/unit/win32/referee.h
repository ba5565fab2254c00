#pragma once

// Runs one of the Python referees beside these tests (Debian's /usr/bin/python3) and reads
// the JSON object it prints.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace nalvo::test {

inline QJsonObject runReferee(const QString& script, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList { QStringLiteral(NALVO_SOURCE_DIR "/tests/unit/win32/referees/") + script } + args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << script.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

} // namespace nalvo::test
