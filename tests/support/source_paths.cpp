/*
 * Prefixes relative paths with the checkout's folder, which NALVO_SOURCE_DIR must give as a string
 * literal.
 */
#include "support/source_paths.h"

namespace nalvo::test {

QString sourcePath(const QString& relative)
{
    return QStringLiteral(NALVO_SOURCE_DIR "/") + relative;
}

QString fakeServiceDir()
{
    return sourcePath(QStringLiteral("tests/fakeservice"));
}

} // namespace nalvo::test
