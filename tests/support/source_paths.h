#pragma once

// Where the checkout's own files are, for tests that read fixtures or start the fake service.
// The checkout's folder is compiled into one file only, so that every other test file is the
// same in every checkout and a compiler cache serves them all.

#include <QString>

namespace nalvo::test {

// `relative` below the checkout's root, e.g. "tests/unit/utils/image_fixtures.py".
QString sourcePath(const QString& relative);

// The fake service's folder (tests/fakeservice).
QString fakeServiceDir();

} // namespace nalvo::test
