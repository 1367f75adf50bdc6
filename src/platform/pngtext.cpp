/*
 * Writes RGBA images as PNG with text chunks, and reads those text chunks back without decoding
 * any pixels, using libpng over a QIODevice. Both directions route libpng through an IoContext:
 * its read and write callbacks forward to the device, and its error callback records a message and
 * longjmps back into write_core or read_core, which then return false. The public functions turn
 * that false into a PngError carrying the message. Reading first copies the bytes up to the first
 * IDAT header into a memory buffer, checking chunk sizes as it goes, and only that buffer is
 * handed to libpng.
 */
#include "pngtext.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QSaveFile>

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace plotara::png {

namespace {

// libpng reports errors by longjmp. The functions that call setjmp below hold
// only plain data, so no destructor is skipped; the C++ side turns the
// recorded message into a PngError afterwards.
struct IoContext {
    QIODevice* device = nullptr;
    // The buffer starts zero-filled, and every copy writes at most 255 bytes, so the last byte
    // stays NUL.
    char message[256] = {};
};

// This is libpng's error callback; png_longjmp does not return, so control resumes at the setjmp
// in write_core or read_core with the message kept.
void record_error(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<IoContext*>(png_get_error_ptr(png));
    std::strncpy(ctx->message, msg ? msg : "libpng error", sizeof ctx->message - 1);
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors end an operation.
void ignore_warning(png_structp, png_const_charp) {}

// A short write is turned into a libpng error, which ends at write_core's setjmp.
void device_write(png_structp png, png_bytep data, png_size_t length) {
    auto* ctx = static_cast<IoContext*>(png_get_io_ptr(png));
    if (ctx->device->write(reinterpret_cast<const char*>(data), static_cast<qint64>(length)) !=
        static_cast<qint64>(length))
        png_error(png, "write failed");
}

void device_flush(png_structp) {}

void device_read(png_structp png, png_bytep data, png_size_t length) {
    auto* ctx = static_cast<IoContext*>(png_get_io_ptr(png));
    // A device read may return fewer bytes than asked, so this loops; zero or a negative count
    // means the data ended before libpng had enough.
    qint64 done = 0;
    while (done < static_cast<qint64>(length)) {
        const qint64 got = ctx->device->read(reinterpret_cast<char*>(data) + done,
                                             static_cast<qint64>(length) - done);
        if (got <= 0) png_error(png, "unexpected end of file");
        done += got;
    }
}

// Keywords as libpng writes them unchanged: printable ASCII, no blank at
// either end and no two blanks in a row.
bool valid_keyword(const QString& key) {
    // PNG keywords are 1 to 79 bytes long.
    if (key.isEmpty() || key.size() > 79) return false;
    if (key.front() == QLatin1Char(' ') || key.back() == QLatin1Char(' ')) return false;
    QChar previous;
    for (QChar c : key) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
        if (c == QLatin1Char(' ') && previous == QLatin1Char(' ')) return false;
        previous = c;
    }
    return true;
}

// Only plain pointers live in this frame, so a longjmp from any libpng call skips no destructor.
// The setjmp branch frees both libpng structures.
bool write_core(IoContext* ctx, const RgbaView* image, png_bytep* rows, png_textp texts, int text_count) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx, record_error, ignore_warning);
    if (!png) {
        std::strncpy(ctx->message, "out of memory", sizeof ctx->message - 1);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::strncpy(ctx->message, "out of memory", sizeof ctx->message - 1);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, ctx, device_write, device_flush);
    // The image is written at 8 bits per channel in RGBA, so each row holds width × 4 bytes;
    // write_png checks the stride against that.
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->width), static_cast<png_uint_32>(image->height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The texts point into byte arrays owned by write_png, which stay alive until this returns.
    if (text_count > 0) png_set_text(png, info, texts, text_count);
    png_write_info(png, info);
    png_write_image(png, rows);
    // No info here: everything but the image data is already written.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct ReadResult {
    png_textp texts = nullptr;
    int count = 0;
};

// Reads up to the first IDAT, then calls `take` with the text chunks while
// libpng still owns them.
template <typename Take>
bool read_core(IoContext* ctx, Take& take) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx, record_error, ignore_warning);
    if (!png) {
        std::strncpy(ctx->message, "out of memory", sizeof ctx->message - 1);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::strncpy(ctx->message, "out of memory", sizeof ctx->message - 1);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, ctx, device_read);
    // This caps each chunk's allocation at kMaxChunkBytes and stores at most 4096 ancillary
    // chunks.
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, 4096);
    // The buffer is already positioned past the 8-byte signature, which head_before_image has
    // checked, so libpng must not expect it.
    png_set_sig_bytes(png, 8);
    // This reads chunks up to the first IDAT; the buffer ends with that chunk's header.
    png_read_info(png, info);
    ReadResult result;
    png_get_text(png, info, &result.texts, &result.count);
    // take must copy the texts now, because png_destroy_read_struct frees them.
    take(result);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

// Every UTF-16 unit must be at most 0xFF; a character outside the BMP is a surrogate pair above
// that, so it fails.
bool fits_latin1(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0xff) return false;
    return true;
}

void write_png(QIODevice& device, const RgbaView& image, const std::vector<TextEntry>& texts) {
    // The stride must cover a full row: width 10 needs a stride of at least 40 bytes.
    if (image.width <= 0 || image.height <= 0 || !image.pixels || image.stride < std::ptrdiff_t(image.width) * 4)
        throw PngError("cannot write an empty image");
    // These own the bytes that the png_text entries point at, so they must outlive write_core.
    std::vector<QByteArray> keys, values;
    keys.reserve(texts.size());
    values.reserve(texts.size());
    std::vector<png_text> chunks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& [key, value] = texts[i];
        if (!valid_keyword(key)) throw PngError("invalid PNG text keyword: " + key.toStdString());
        keys.push_back(key.toLatin1());
        const bool latin1 = fits_latin1(value);
        // A value such as "Grüße" fits Latin-1 and goes into an uncompressed tEXt chunk; "温度" does
        // not, so it goes into an uncompressed iTXt chunk as UTF-8.
        values.push_back(latin1 ? value.toLatin1() : value.toUtf8());
        png_text& chunk = chunks[i];
        // Zeroing leaves the language fields and itxt_length empty.
        std::memset(&chunk, 0, sizeof chunk);
        chunk.compression = latin1 ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        chunk.key = keys.back().data();
        chunk.text = values.back().data();
        chunk.text_length = static_cast<png_size_t>(values.back().size());
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    // Row y starts y × stride bytes into the caller's pixels.
    for (int y = 0; y < image.height; ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(image.pixels + std::ptrdiff_t(y) * image.stride);
    IoContext ctx;
    ctx.device = &device;
    if (!write_core(&ctx, &image, rows.data(), chunks.data(), static_cast<int>(chunks.size())))
        throw PngError(std::string("cannot write PNG: ") + ctx.message);
}

void write_png_file(const QString& path, const RgbaView& image, const std::vector<TextEntry>& texts) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw PngError("cannot open " + path.toStdString() + " for writing: " + file.errorString().toStdString());
    write_png(file, image, texts);  // a throw discards the temporary file
    if (!file.commit())
        throw PngError("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
}

namespace {

// PNG chunk lengths are 32-bit big-endian.
std::uint32_t big_endian(const char* p) {
    return (std::uint32_t(std::uint8_t(p[0])) << 24) | (std::uint32_t(std::uint8_t(p[1])) << 16) |
           (std::uint32_t(std::uint8_t(p[2])) << 8) | std::uint32_t(std::uint8_t(p[3]));
}

// The bytes from the signature up to and including the first IDAT chunk's
// header, each chunk checked against the size caps before it is read.
QByteArray head_before_image(QIODevice& device) {
    QByteArray head = device.read(8);
    if (head.size() != 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(head.constData()), 0, 8) != 0)
        throw PngError("not a PNG file");
    for (;;) {
        const QByteArray header = device.read(8);
        if (header.size() != 8) throw PngError("cannot read PNG: unexpected end of file");
        head += header;
        const std::uint32_t length = big_endian(header.constData());
        // The IDAT length is neither checked nor followed, because reading stops at the image
        // data.
        if (header.mid(4) == "IDAT") return head;
        if (length > kMaxChunkBytes) throw PngError("cannot read PNG: chunk too large");
        // The 4 is the CRC. After the signature and a 13-byte IHDR, head holds 33 bytes; a tEXt
        // header brings it to 41, so a 100-byte body needs 41 + 100 + 4 = 145 ≤ kMaxHeadBytes.
        if (std::size_t(head.size()) + length + 4 > kMaxHeadBytes)
            throw PngError("cannot read PNG: too much data before the image");
        const QByteArray body = device.read(qint64(length) + 4);  // data and CRC
        if (body.size() != qint64(length) + 4) throw PngError("cannot read PNG: unexpected end of file");
        head += body;
    }
}

}  // namespace

std::map<QString, QString> read_png_text(QIODevice& device) {
    QBuffer head;
    head.setData(head_before_image(device));
    head.open(QIODevice::ReadOnly);
    // This skips the signature, matching png_set_sig_bytes in read_core.
    head.seek(8);
    std::map<QString, QString> result;
    auto take = [&result](const ReadResult& read) {
        for (int i = 0; i < read.count; ++i) {
            const png_text& chunk = read.texts[i];
            const QString key = QString::fromLatin1(chunk.key);
            // Both iTXt forms hold UTF-8 and report their length in itxt_length; tEXt and zTXt are
            // Latin-1 with text_length.
            const bool utf8 = chunk.compression == PNG_ITXT_COMPRESSION_NONE ||
                              chunk.compression == PNG_ITXT_COMPRESSION_zTXt;
            const std::size_t length = utf8 ? chunk.itxt_length : chunk.text_length;
            const char* text = chunk.text ? chunk.text : "";
            // A later chunk with the same key replaces an earlier one.
            result[key] = utf8 ? QString::fromUtf8(text, static_cast<int>(length))
                               : QString::fromLatin1(text, static_cast<int>(length));
        }
    };
    IoContext ctx;
    ctx.device = &head;
    if (!read_core(&ctx, take)) throw PngError(std::string("cannot read PNG: ") + ctx.message);
    return result;
}

std::map<QString, QString> read_png_text_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PngError("cannot open " + path.toStdString() + ": " + file.errorString().toStdString());
    // Only the bytes up to the first IDAT header are read from the file.
    return read_png_text(file);
}

}  // namespace plotara::png
