#pragma once

#include <QString>

#include <exception>
#include <string>

namespace nalvo {

// A failure whose text is already what the user should read (an upload problem, a bad image,
// a report argument, an unreadable QR payload). what() is that text, so friendlyError shows
// it as it stands.
class UserFacingError : public std::exception {
public:
    explicit UserFacingError(QString message) : text_(std::move(message)), utf8_(text_.toStdString()) {}
    const char* what() const noexcept override { return utf8_.c_str(); }
    const QString& text() const { return text_; }

private:
    QString text_;
    std::string utf8_;
};

} // namespace nalvo
