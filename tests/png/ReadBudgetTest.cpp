#include "png/ReadBudget.h"

#include "png/FrozenRaw.h"
#include "support/PngBytes.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <string>

namespace {

using ReadBudget::Judgement;
using ReadBudget::Kind;

/// The signature and header chunk of a PNG (nothing after them), as the head of a file has them.
QByteArray pngHead(quint32 width, quint32 height, int depth, int colorType, int interlace = 0)
{
    QByteArray header = bigEndian32(width) + bigEndian32(height);
    header += char(depth);
    header += char(colorType);
    header += QByteArray(2, '\0');
    header += char(interlace);
    const QByteArray body = QByteArray("IHDR") + header;
    return QByteArray::fromHex("89504e470d0a1a0a") + bigEndian32(13) + body + bigEndian32(crc32(body));
}

/// What a PNG whose filtered rows take `filtered` bytes may be read to.
std::uint64_t pngBudget(std::uint64_t filtered)
{
    return 33 + filtered + filtered / 64 + 64 + ReadBudget::margin;
}

Judgement judge(const QByteArray& head)
{
    return ReadBudget::judgeHead(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                 std::size_t(head.size()));
}

TEST(ReadBudgetTest, HeadersSayHowMuchOfAFileToRead)
{
    const QByteArray raw = QByteArray::fromStdString(FrozenRaw::header(64, 48));
    const QByteArray rgb = pngHead(100, 50, 8, 2);
    const struct {
        const char* name;
        QByteArray head;
        Judgement expected;
    } cases[] = {
        {"a raw frozen file: its header and pixels exactly", raw, {Kind::raw, 4096 + 64 * 48 * 4}},
        {"the raw file's header with pixels after it",
         raw + QByteArray(1000, '\0'),
         {Kind::raw, 4096 + 64 * 48 * 4}},
        {"a raw header cut short", raw.left(100), {}},
        {"a PAM of another tuple type",
         "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
         {}},
        {"a raw header beyond the memory budget",
         QByteArray::fromStdString(FrozenRaw::header(32768, 32768)),
         {}},
        {"8-bit RGB: a filter byte and three bytes a pixel a row", rgb, {Kind::png, pngBudget(50 * 301)}},
        {"the same with pixel data after the header",
         rgb + QByteArray(5000, 'x'),
         {Kind::png, pngBudget(50 * 301)}},
        {"16-bit RGBA, interlaced",
         pngHead(100, 50, 16, 6, 1),
         {Kind::png, pngBudget(50 * 801 + 4 * 50 + 64)}},
        {"1-bit grey, nine pixels packed in two bytes", pngHead(9, 10, 1, 0), {Kind::png, pngBudget(10 * 3)}},
        {"4-bit palette", pngHead(7, 3, 4, 3), {Kind::png, pngBudget(3 * 5)}},
        {"16-bit RGBA at the largest size: never beyond the ceiling",
         pngHead(16384, 16384, 16, 6),
         {Kind::png, ReadBudget::ceiling}},
        {"a palette of 16 bits", pngHead(10, 10, 16, 3), {}},
        {"a colour type PNG does not have", pngHead(10, 10, 8, 5), {}},
        {"an interlace method PNG does not have", pngHead(10, 10, 8, 2, 2), {}},
        {"no width", pngHead(0, 10, 8, 2), {}},
        {"wider than any display", pngHead(32769, 1, 8, 2), {}},
        {"beyond the memory budget", pngHead(30000, 30000, 8, 2), {}},
        {"the header chunk cut short", rgb.left(30), {}},
        {"another chunk before the header", rgb.left(8) + bigEndian32(13) + "tEXt" + rgb.mid(16), {}},
        {"zeros: for QImageReader, which knows no such format", QByteArray(4096, '\0'), {Kind::other, 0}},
        {"a JPEG's start", QByteArray::fromHex("ffd8ffe0"), {Kind::other, 0}},
        {"nothing at all", QByteArray(), {Kind::other, 0}},
    };
    for (const auto& c : cases) {
        const Judgement got = judge(c.head);
        EXPECT_EQ(int(got.kind), int(c.expected.kind)) << c.name;
        EXPECT_EQ(got.bytes, c.expected.bytes) << c.name;
    }
}

TEST(ReadBudgetTest, OtherFormatsAreBoundedByTheirDeclaredSize)
{
    EXPECT_EQ(ReadBudget::forDeclaredSize(100, 50, false), 100u * 50 * 16 + ReadBudget::margin);
    EXPECT_EQ(ReadBudget::forDeclaredSize(100, 50, true), 100u * 50 * 32 + ReadBudget::margin);
    EXPECT_EQ(ReadBudget::forDeclaredSize(15360, 8640, false), ReadBudget::ceiling);
    EXPECT_EQ(ReadBudget::forDeclaredSize(0, 50, false), 0u);
}

} // namespace
