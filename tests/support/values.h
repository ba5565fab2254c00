#pragma once

// Short spellings the tests use to write service values and compare texts.

#include "libs/http/http_types.h"

#include <QString>

#include <string>
#include <utility>

namespace nalvo::test {

// gtest prints std::string on a mismatch; QString only as an opaque object.
inline std::string s(const QString& q)
{
    return q.toStdString();
}

inline Json j(const char* text)
{
    return Json::parse(text);
}

// A service answer as the transport hands it over.
inline http::Response answer(int status, Json body)
{
    http::Response r;
    r.statusCode = status;
    r.data = std::move(body);
    return r;
}

} // namespace nalvo::test
