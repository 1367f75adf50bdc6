// PNG files with text chunks: the exact chunk sequence written, the tEXt /
// iTXt choice per value, and what the reader accepts.
#include <platform/pngtext.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plotara::png {
namespace {

// One chunk as split from or joined into a file: the four-letter type and the data, without the
// length or CRC fields.
struct Chunk {
    std::string type;
    std::string data;
};

// Reads a big-endian 32-bit value at `at`; each char passes through uint8_t first so bytes of 0x80
// and above do not sign-extend into the upper bits.
std::uint32_t be32(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// The fixed 8-byte signature every PNG starts with; split_chunks checks it and join_chunks starts
// its output with it.
const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// Splits PNG bytes into chunks, checking every CRC.
std::vector<Chunk> split_chunks(const QByteArray& bytes) {
    const std::string s = bytes.toStdString();
    EXPECT_EQ(s.substr(0, 8), kSignature);
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    // Each chunk costs 12 bytes beyond its data: 4 for the length, 4 for the type, 4 for the CRC,
    // which covers type and data but not the length.
    while (at + 12 <= s.size()) {
        const std::uint32_t length = be32(s, at);
        Chunk c{s.substr(at + 4, 4), s.substr(at + 8, length)};
        const std::string typed = s.substr(at + 4, 4 + length);
        EXPECT_EQ(be32(s, at + 8 + length),
                  crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())))
            << c.type;
        chunks.push_back(c);
        at += 12 + length;
    }
    // Stopping exactly at the end of the bytes shows there is nothing left over after the last
    // chunk.
    EXPECT_EQ(at, s.size());
    return chunks;
}

// Big-endian counterpart of be32; each char conversion keeps only the low 8 bits of the shifted
// value.
std::string put32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Rebuilds a file from chunks with fresh lengths and CRCs, so tests can hand the reader sequences
// the writer would never produce.
QByteArray join_chunks(const std::vector<Chunk>& chunks) {
    std::string out = kSignature;
    for (const Chunk& c : chunks) {
        const std::string typed = c.type + c.data;
        out += put32(static_cast<std::uint32_t>(c.data.size())) + typed +
               put32(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
    }
    return QByteArray::fromStdString(out);
}

// Produces a zlib stream, the form zTXt and compressed iTXt data take; compressBound gives the
// worst-case size and the string is then cut to the size compress reports.
std::string deflate(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
             static_cast<uLong>(text.size()));
    out.resize(size);
    return out;
}

// A 3 by 2 RGBA image at 4 bytes a pixel, rows of width * 4 = 12 bytes, every byte 0x7f.
struct Pixels {
    int width = 3, height = 2;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(3 * 2 * 4, 0x7f);
    RgbaView view() const { return {width, height, width * 4, bytes.data()}; }
};

QByteArray encode(const std::vector<TextEntry>& texts) {
    Pixels px;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    write_png(buffer, px.view(), texts);
    return buffer.data();
}

std::map<QString, QString> decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return read_png_text(buffer);
}

TEST(PngText, WritesOnlyHeaderTextsInOrderImageAndEnd) {
    const std::vector<TextEntry> texts = {{"zeta", "1"},
                                          {"alpha", "caf\u00e9  two  blanks"},
                                          {"TagName", QString::fromUtf8("温度|b")},
                                          {"empty", ""}};
    // Seven chunks at least: IHDR, the four texts, one IDAT or more, and IEND.
    const auto chunks = split_chunks(encode(texts));
    ASSERT_GE(chunks.size(), 7u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    // IHDR holds width 3 and height 2 as big-endian words, then the five one-byte fields bit
    // depth, colour type, compression, filter and interlace.
    EXPECT_EQ(chunks[0].data, put32(3) + put32(2) + std::string("\x08\x06\x00\x00\x00", 5));
    EXPECT_EQ(chunks[1].type, "tEXt");
    // A tEXt chunk is keyword, one null, then the text: 4 + 1 + 1 = 6 bytes here.
    EXPECT_EQ(chunks[1].data, std::string("zeta\0" "1", 6));
    EXPECT_EQ(chunks[2].type, "tEXt");  // Latin-1: one byte 0xE9, blanks kept
    EXPECT_EQ(chunks[2].data, std::string("alpha\0caf\xe9  two  blanks", 23));
    EXPECT_EQ(chunks[3].type, "iTXt");  // flag 0, method 0, empty language and translated keyword
    // A value outside Latin-1 goes to iTXt: keyword and null, the two zero bytes, two empty
    // null-ended strings, then the value as UTF-8, so 7 + 5 = 12 bytes precede it.
    EXPECT_EQ(chunks[3].data, std::string("TagName\0\0\0\0\0", 12) + "\xe6\xb8\xa9\xe5\xba\xa6|b");
    EXPECT_EQ(chunks[4].type, "tEXt");
    // An empty value still gets its own chunk, holding the keyword and null only.
    EXPECT_EQ(chunks[4].data, std::string("empty\0", 6));
    std::size_t i = 5;
    while (i < chunks.size() && chunks[i].type == "IDAT") ++i;
    // At least one IDAT must follow the texts, and the single chunk after the IDAT run must be the
    // last one.
    EXPECT_GT(i, 5u);
    ASSERT_EQ(i + 1, chunks.size()) << "unexpected chunk " << chunks[i].type;
    EXPECT_EQ(chunks[i].type, "IEND");
}

// Blanks, tabs, newlines, Latin-1 characters and a character beyond the 16-bit range all have to
// survive a write and a read.
TEST(PngText, RoundTripKeepsEveryCharacter) {
    const std::vector<TextEntry> texts = {
        {"a", QString::fromUtf8("  lead, double  blank, trail  ")},
        {"b", QString::fromUtf8("\u00e9\u00ff\u00a0 Latin-1")},
        {"c", QString::fromUtf8("混合 é | \U0001F600")},
        {"d", "line\nbreak\ttab"},
        {"e", ""},
    };
    const auto read = decode(encode(texts));
    ASSERT_EQ(read.size(), texts.size());
    for (const auto& [key, value] : texts) EXPECT_EQ(read.at(key), value) << key.toStdString();
}

TEST(PngText, ReaderTakesEveryTextKindBeforeTheImageOnly) {
    Pixels px;
    // Keeps the writer's IHDR, IDAT and IEND, drops its tEXt for k, and puts hand-made chunks of
    // each text kind between IHDR and the image.
    const auto written = split_chunks(encode({{"k", "v"}}));
    std::vector<Chunk> chunks = {written[0]};
    chunks.push_back({"zTXt", std::string("z\0\0", 3) + deflate("caf\xe9 inflated")});
    // iTXt with compression flag 1, method 0, language en and translated keyword t makes 9 header
    // bytes, followed by deflated UTF-8.
    chunks.push_back({"iTXt", std::string("c\0\1\0en\0t\0", 9) + deflate("\xe6\xb8\xa9 packed")});
    chunks.push_back({"tEXt", std::string("dup\0first", 9)});
    chunks.push_back({"tEXt", std::string("dup\0second", 10)});
    for (std::size_t i = 1; i < written.size(); ++i) {
        if (written[i].type == "tEXt") continue;
        // This tEXt lands after the IDAT chunks, just before IEND, so the reader has to ignore it.
        if (written[i].type == "IEND") chunks.push_back({"tEXt", std::string("after\0image", 11)});
        chunks.push_back(written[i]);
    }
    const auto read = decode(join_chunks(chunks));
    EXPECT_EQ(read.at("z"), QString::fromUtf8("café inflated"));
    EXPECT_EQ(read.at("c"), QString::fromUtf8("温 packed"));
    // Of two chunks with one keyword, the later one wins.
    EXPECT_EQ(read.at("dup"), "second");
    EXPECT_EQ(read.count("after"), 0u);
    EXPECT_EQ(read.count("k"), 0u);
}

TEST(PngText, ReaderRefusesWhatIsNoPng) {
    const QByteArray good = encode({{"k", "v"}});
    // Each input fails in a different way: no bytes, another signature, no IHDR, and an IHDR cut
    // short, as the signature plus IHDR need 33 bytes.
    const std::vector<QByteArray> bad = {
        QByteArray(),
        QByteArray("GIF89a....."),
        good.left(8),   // signature only
        good.left(20),  // cut inside IHDR
    };
    for (const QByteArray& bytes : bad) EXPECT_THROW(decode(bytes), PngError) << bytes.size();
}

// Builds a file whose text chunks before the image are `extra`.
QByteArray with_chunks(const std::vector<Chunk>& extra) {
    // Writing with no texts leaves IHDR as the first chunk, so `extra` ends up between IHDR and
    // the image.
    const auto written = split_chunks(encode({}));
    std::vector<Chunk> chunks = {written[0]};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.insert(chunks.end(), written.begin() + 1, written.end());
    return join_chunks(chunks);
}

TEST(PngText, OversizedChunkRefusesTheFile) {
    // Data of 3 + 1 + kMaxChunkBytes bytes exceeds the cap by 4, and one oversized chunk refuses
    // the whole file.
    EXPECT_THROW(decode(with_chunks({{"tEXt", "big" + std::string(1, '\0') + std::string(kMaxChunkBytes, 'x')}})),
                 PngError);
    // A length field far beyond the file refuses it before anything is allocated.
    QByteArray lying = with_chunks({{"tEXt", std::string("k\0v", 3)}});
    // Byte 33 is the first byte of the text chunk's length field, after 8 signature bytes and 25
    // of IHDR (4 length, 4 type, 13 data, 4 CRC); 0x7f there makes the length at least 0x7f000000.
    lying[33] = '\x7f';
    EXPECT_THROW(decode(lying), PngError);
}

TEST(PngText, TextInflatingBeyondTheCapIsDropped) {
    // Unlike a raw chunk over the cap, text that only inflates past it drops that one entry while
    // the other texts are still read.
    const auto read = decode(with_chunks({{"zTXt", "bomb" + std::string(2, '\0') +
                                                       deflate(std::string(kMaxChunkBytes + 16, 'y'))},
                                          {"tEXt", std::string("small\0ok", 8)}}));
    EXPECT_EQ(read.count("bomb"), 0u);
    EXPECT_EQ(read.at("small"), "ok");
}

TEST(PngText, WriterRefusesBadKeywordsAndEmptyImages) {
    // Refused keywords: empty, 80 characters, a leading blank, two blanks in a row, and a lone é.
    for (const QString& key : {QString(), QString(80, 'k'), QString(" lead"), QString("two  blanks"),
                               QString::fromUtf8("é")})
        EXPECT_THROW(encode({{key, "v"}}), PngError) << key.toStdString();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // A default RgbaView stands for an image with no pixels, which the writer refuses too.
    EXPECT_THROW(write_png(buffer, RgbaView{}, {}), PngError);
}

// A device that accepts `room` bytes, then refuses every write.
class FullDevice : public QIODevice {
public:
    // Opens itself for writing at construction so write_png can write to it at once.
    explicit FullDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // A write longer than the room left is refused outright rather than taken in part, so the
    // device never holds a partial write.
    qint64 writeData(const char*, qint64 len) override {
        if (room_ < len) return -1;
        room_ -= len;
        return len;
    }

private:
    qint64 room_;
};

TEST(PngText, WriteFailureIsReported) {
    Pixels px;
    // 0 leaves no room even for the signature, 8 fits exactly the signature, 40 passes the
    // signature plus IHDR at 33 bytes; each must still end in PngError.
    for (qint64 room : {0, 8, 40}) {
        FullDevice device(room);
        EXPECT_THROW(write_png(device, px.view(), {{"k", "v"}}), PngError) << room;
    }
}

TEST(PngText, FileIsReplacedWholeOrNotAtAll) {
    QTemporaryDir dir;
    const QString path = dir.filePath("shot.png");
    Pixels px;
    write_png_file(path, px.view(), {{"k", "first"}});
    EXPECT_EQ(read_png_text_file(path).at("k"), "first");
    write_png_file(path, px.view(), {{"k", "second"}});
    EXPECT_EQ(read_png_text_file(path).at("k"), "second");

    // The bad keyword follows a valid entry, yet the file must keep its old content and the
    // directory must hold no other file afterwards.
    EXPECT_THROW(write_png_file(path, px.view(), {{"k", "third"}, {"bad  key", "x"}}), PngError);
    EXPECT_EQ(read_png_text_file(path).at("k"), "second");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"shot.png"});

    // A missing parent directory fails the write, and a missing file fails the read.
    EXPECT_THROW(write_png_file(dir.filePath("missing/shot.png"), px.view(), {}), PngError);
    EXPECT_THROW(read_png_text_file(dir.filePath("missing.png")), PngError);
}

}  // namespace
}  // namespace plotara::png
