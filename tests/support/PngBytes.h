// PngBytes: the pieces of a PNG file built byte by byte, for tests that hand decoders damaged or
// unusual files. Slow and plain on purpose: a reference, not a codec.
#pragma once

#include <QByteArray>
#include <QtEndian>

inline QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

/// The CRC-32 of a chunk's type and data, bit by bit.
inline quint32 crc32(const QByteArray& bytes)
{
    quint32 c = 0xffffffffu;
    for (const char ch : bytes) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}
