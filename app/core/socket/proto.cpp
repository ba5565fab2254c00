/*
 * Writes and reads the protobuf wire format. ProtoWriter appends tagged fields to its buffer.
 * ProtoReader moves a position over bytes it does not copy and throws ProtoFormatError when a
 * value is cut short or unknown in type. protoText turns the bytes of a text field into a QString.
 */
#include "core/socket/proto.h"

#include <cstring>

namespace nalvo {

namespace {

[[noreturn]] void fail(const char* text)
{
    throw ProtoFormatError(text);
}

} // namespace

void ProtoWriter::_varint(quint64 value)
{
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC
    // 02.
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
    // Number and wire type share one varint, so higher field numbers take more bytes: field 31
    // gives 31 * 8 + 2 = 250, written FA 01.
    _varint(field << 3 | wire::kLengthDelimited);
    _varint(quint64(data.size()));
    buffer_.append(data.data(), data.size());
}

quint64 ProtoReader::varintSlow()
{
    quint64 value = 0;
    // Nine bytes carry 63 bits and a tenth the last one. A tenth byte that still announces another
    // is an error.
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
    // Lengths of 2^63 and more turn negative and fail here, so the conversion to qsizetype below
    // keeps the value.
    if (qint64(length) < 0 || length > remaining)
        fail("字段长度越界");
    // The view shares the reader's memory and is valid only as long as those bytes are.
    const auto view = data_.sliced(pos_, qsizetype(length));
    pos_ += qsizetype(length);
    return view;
}

void ProtoReader::skip(int wireType)
{
    qsizetype width = 0;
    switch (wireType) {
    case wire::kVarint:
        // Varints and length-delimited values move the position themselves; only the two fixed
        // widths go on to the check below.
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

QString protoText(QByteArrayView bytes)
{
    // Well-formed UTF-8 is decoded here in one tight pass (pushed texts are mostly CJK, where
    // this is much quicker than the general decoder); anything malformed goes to Qt, whose
    // replacement of bad sequences is the rule.
    const auto* p = reinterpret_cast<const quint8*>(bytes.data());
    const auto* end = p + bytes.size();
    // One UTF-16 unit per input byte is always enough: sequences of one to three bytes give one
    // unit, those of four give two. The surplus is cut off at the end.
    QString out(bytes.size(), Qt::Uninitialized);
    auto* d = reinterpret_cast<char16_t*>(out.data());
    while (p < end) {
        const quint8 b0 = *p;
        if (b0 < 0x80) {
            // An ASCII run (ids, numbers, Latin text), eight bytes at a time where it can.
            while (end - p >= 8) {
                quint64 word;
                std::memcpy(&word, p, 8);
                // A set top bit in any of the eight bytes ends the fast path; the loop below then
                // copies up to that byte.
                if (word & 0x8080808080808080ULL)
                    break;
                for (int i = 0; i < 8; ++i)
                    d[i] = p[i];
                d += 8;
                p += 8;
            }
            while (p < end && *p < 0x80)
                *d++ = *p++;
            continue;
        }
        // Each branch tests left before it looks at later bytes, which keeps the reads inside the
        // input. The limits on the second byte turn away overlong forms (E0 80), surrogates (ED
        // A0) and values above U+10FFFF (F4 90). The first branch turns E4 BD A0 into U+4F60.
        const auto left = end - p;
        if (b0 >= 0xE1 && b0 <= 0xEC && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            *d++ = char16_t((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            p += 3;
        } else if (b0 >= 0xC2 && b0 <= 0xDF && left >= 2 && (p[1] & 0xC0) == 0x80) {
            *d++ = char16_t((b0 & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
        } else if (left >= 3 && (p[2] & 0xC0) == 0x80
                   && ((b0 == 0xE0 && p[1] >= 0xA0 && p[1] <= 0xBF) || (b0 == 0xED && p[1] >= 0x80 && p[1] <= 0x9F)
                       || ((b0 == 0xEE || b0 == 0xEF) && (p[1] & 0xC0) == 0x80))) {
            *d++ = char16_t((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            p += 3;
        } else if (left >= 4 && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80
                   && ((b0 == 0xF0 && p[1] >= 0x90 && p[1] <= 0xBF)
                       || (b0 >= 0xF1 && b0 <= 0xF3 && (p[1] & 0xC0) == 0x80)
                       || (b0 == 0xF4 && p[1] >= 0x80 && p[1] <= 0x8F))) {
            // Code points above U+FFFF become a surrogate pair: F0 9F 98 80 is U+1F600, less
            // 0x10000 is 0xF600, which gives D83D DE00.
            const char32_t c = char32_t(b0 & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6
                | char32_t(p[3] & 0x3F);
            *d++ = char16_t(0xD800 + ((c - 0x10000) >> 10));
            *d++ = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
            p += 4;
        } else {
            // Starts again from the first byte and discards what was decoded so far, so the whole
            // text follows Qt's rule.
            return QString::fromUtf8(bytes);
        }
    }
    out.truncate(d - reinterpret_cast<char16_t*>(out.data()));
    return out;
}

} // namespace nalvo
