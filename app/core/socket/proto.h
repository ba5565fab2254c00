#pragma once

// The protobuf-style field encoding of the realtime link: a small writer and a bounds-checked
// reader. Only what the link needs: varints, length-delimited values, and skipping.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace nalvo {

// A malformed byte sequence. what() is one of the fixed UTF-8 texts of ProtoReader.
class ProtoFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace wire {
inline constexpr int kVarint = 0;
inline constexpr int kFixed64 = 1;
inline constexpr int kLengthDelimited = 2;
inline constexpr int kFixed32 = 5;
} // namespace wire

class ProtoWriter {
public:
    // Tag (field × 8, wire type 0) and the value as a varint.
    void uint(quint64 field, quint64 value);
    // The UTF-8 bytes of text as a length-delimited value.
    void str(quint64 field, const QString& text);
    // Tag (field × 8 + 2), the length as a varint, then data.
    void bytes(quint64 field, QByteArrayView data);
    const QByteArray& toBytes() const { return buffer_; }

    void _varint(quint64 value);

private:
    QByteArray buffer_;
};

class ProtoReader {
public:
    explicit ProtoReader(QByteArrayView data) : data_(data) {}

    bool atEnd() const { return pos_ >= data_.size(); }
    qsizetype position() const { return pos_; }

    quint64 varint()
    {
        // One-byte values (most tags and small numbers) skip the general loop.
        if (pos_ < data_.size() && !(quint8(data_[pos_]) & 0x80))
            return quint8(data_[pos_++]);
        return varintSlow();
    }
    // A view into the reader's data; valid as long as that data is.
    QByteArrayView bytes();
    void skip(int wireType);

    // One field header: number and wire type.
    struct Tag {
        quint64 field;
        int wireType;
    };
    Tag tag()
    {
        const quint64 t = varint();
        return {t >> 3, int(t & 7)};
    }

private:
    quint64 varintSlow();

    QByteArrayView data_;
    qsizetype pos_ = 0;
};

// A text field: UTF-8, with malformed sequences replaced rather than rejected.
QString protoText(QByteArrayView bytes);

} // namespace nalvo
