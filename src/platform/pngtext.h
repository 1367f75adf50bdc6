#pragma once
// PNG files carrying text metadata, written and read through libpng.
//
// A written file holds exactly: the signature, IHDR (8-bit RGBA, no
// interlace), one text chunk per entry in the given order, the IDAT chunks and
// IEND. A value whose every character lies in Latin-1 goes into a tEXt chunk
// (one byte per character); any other value into an uncompressed iTXt chunk
// (UTF-8, empty language tag and translated keyword). Nothing is compressed
// but the image data, and no other chunk is written.
//
// Reading looks only at the chunks before the first IDAT and never decodes
// the pixels. Chunk sizes are capped, so a hostile file cannot make the reader
// allocate without bound.

#include <QString>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

class QIODevice;

namespace plotara::png {

// Any failure of writing or reading a PNG file.
class PngError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One text chunk: an ASCII keyword (1 to 79 characters) and its value.
using TextEntry = std::pair<QString, QString>;

// An 8-bit, non-premultiplied RGBA image in memory, top row first; `stride`
// is the byte distance between rows (at least width * 4).
struct RgbaView {
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    const std::uint8_t* pixels = nullptr;
};

// Largest chunk and largest inflated text the reader accepts, and the most
// bytes it reads before the image data.
inline constexpr std::size_t kMaxChunkBytes = 8u * 1024u * 1024u;
inline constexpr std::size_t kMaxHeadBytes = 32u * 1024u * 1024u;

// True when every character of `text` has a code point from 0 to 255.
bool fits_latin1(const QString& text);

// Encodes the image with the text entries and writes it to `device`.
// Throws PngError when the image is empty, a keyword is not valid or a write
// fails.
void write_png(QIODevice& device, const RgbaView& image, const std::vector<TextEntry>& texts);

// Writes the file at `path` atomically: a new file appears, or an existing
// one is replaced, only once everything was written; a failure leaves an
// existing file as it was. Throws PngError.
void write_png_file(const QString& path, const RgbaView& image, const std::vector<TextEntry>& texts);

// The text chunks (tEXt and zTXt as Latin-1, iTXt as UTF-8, inflated when
// compressed) that stand before the first IDAT, keyword -> value; a later
// chunk with the same keyword replaces an earlier one. Throws PngError when
// the data is no PNG, is damaged before the image data, or a chunk is larger
// than kMaxChunkBytes.
std::map<QString, QString> read_png_text(QIODevice& device);
std::map<QString, QString> read_png_text_file(const QString& path);

}  // namespace plotara::png
