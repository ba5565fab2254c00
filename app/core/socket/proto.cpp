#include "core/socket/proto.h"

namespace nalvo {

namespace {

[[noreturn]] void fail(const char* text)
{
    throw ProtoFormatError(text);
}

} // namespace

void ProtoWriter::_varint(quint64 value)
{
    while (value >= 0x80) {
        buffer_.append(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    buffer_.append(char(value));
}

void ProtoWriter::uint(quint64 field, quint64 value)
{
    _varint(field << 3 | wire::kVarint);
    _varint(value);
}

void ProtoWriter::str(quint64 field, const QString& text)
{
    bytes(field, text.toUtf8());
}

void ProtoWriter::bytes(quint64 field, QByteArrayView data)
{
    _varint(field << 3 | wire::kLengthDelimited);
    _varint(quint64(data.size()));
    buffer_.append(data.data(), data.size());
}

quint64 ProtoReader::varint()
{
    quint64 value = 0;
    for (int i = 0; i < 10; ++i) {
        if (pos_ >= data_.size())
            fail("varint 截断");
        const auto byte = quint8(data_[pos_++]);
        // A 10th byte holds bit 63 only; bits past the 64th fall off the end.
        value |= i < 9 ? quint64(byte & 0x7F) << (7 * i) : quint64(byte & 0x01) << 63;
        if (!(byte & 0x80))
            return value;
    }
    fail("varint 过长");
}

QByteArrayView ProtoReader::bytes()
{
    const quint64 length = varint();
    // Compare without adding to the position, so that a huge length cannot wrap around.
    const auto remaining = quint64(data_.size() - pos_);
    if (qint64(length) < 0 || length > remaining)
        fail("字段长度越界");
    const auto view = data_.sliced(pos_, qsizetype(length));
    pos_ += qsizetype(length);
    return view;
}

void ProtoReader::skip(int wireType)
{
    qsizetype width = 0;
    switch (wireType) {
    case wire::kVarint:
        varint();
        return;
    case wire::kFixed64:
        width = 8;
        break;
    case wire::kLengthDelimited:
        bytes();
        return;
    case wire::kFixed32:
        width = 4;
        break;
    default:
        throw ProtoFormatError("未知字段类型 " + std::to_string(wireType));
    }
    if (width > data_.size() - pos_)
        fail("字段越界");
    pos_ += width;
}

ProtoReader::Tag ProtoReader::tag()
{
    const quint64 t = varint();
    return {t >> 3, int(t & 7)};
}

QString protoText(QByteArrayView bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace nalvo
